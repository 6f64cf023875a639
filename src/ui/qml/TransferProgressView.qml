import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// Connecting and finishing: spinner and status. Sending: item, bar, bytes and
// speed. Cancel except while finishing.
ColumnLayout {
    id: view
    required property var transfer
    required property CompanionContentState content
    required property var transferState

    function takeFocus(reason) {
        cancelButton.forceActiveFocus(reason)
    }
    readonly property string stateName: transferState.state
    spacing: 8

    RowLayout {
        visible: view.stateName !== "sending"
        spacing: 8
        Layout.fillWidth: true
        BusyIndicator {
            running: parent.visible
            implicitWidth: 16
            implicitHeight: 16
            Accessible.ignored: true
        }
        Text {
            objectName: "transferStatusText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.transferState.text !== undefined ? view.transferState.text : ""
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.subheadline
            color: CompanionTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
     }
    }

    ColumnLayout {
        visible: view.stateName === "sending"
        Layout.fillWidth: true
        spacing: 6
        SpokenText {
            objectName: "sendingTitle"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: view.stateName === "sending" ? view.content.sendingTitle(view.transferState.deviceName) : ""
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.subheadline
            font.weight: Font.DemiBold
            color: CompanionTheme.textPrimary
        }
        SpokenText {
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            text: view.stateName === "sending" ? view.transferState.currentItem : ""
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption
            color: CompanionTheme.textSecondary
        }
        ThemedProgressBar {
            objectName: "sendProgress"
            Layout.fillWidth: true
            value: view.stateName === "sending" ? view.transferState.progress : 0
            spokenValue: view.content.percentText(value)
            tint: CompanionTheme.amber
        }
        RowLayout {
            Layout.fillWidth: true
            SpokenText {
                text: view.stateName === "sending"
                      ? view.content.byteProgressText(view.transferState.bytesSent, view.transferState.totalBytes) : ""
                font.family: CompanionTheme.monoFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.textSecondary
            }
            Item { Layout.fillWidth: true }
            SpokenText {
                text: view.stateName === "sending" ? view.content.speedText(view.transferState.mbPerSecond) : ""
                font.family: CompanionTheme.monoFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.cyan
            }
        }
    }

    CompanionButton {
        id: cancelButton
        objectName: "cancelSendButton"
        visible: view.stateName !== "finishing"
        Layout.fillWidth: true
        text: "Cancel"
        foreground: CompanionTheme.coral
        textSize: CompanionTheme.caption
        vPad: 7
        cornerRadius: 8
        onClicked: view.transfer.cancelTransfer()
    }
}
