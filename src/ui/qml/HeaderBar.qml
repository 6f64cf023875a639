import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

Rectangle {
    id: header
    required property var viewModel
    required property CompanionContentState content
    color: CompanionTheme.bgPanel
    implicitHeight: row.implicitHeight + 28

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 14

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: "Tessavox Companion"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.title3
                font.bold: true
                color: CompanionTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            SpokenText {
                Layout.fillWidth: true
                text: "Send your Mac instruments, effects & presets straight to your iPad or iPhone"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                color: CompanionTheme.textSecondary
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "checkingCapsule"
            visible: header.viewModel.isCheckingCompatibility
            color: CompanionTheme.bgCard
            radius: height / 2
            implicitHeight: 26
            implicitWidth: checkingRow.implicitWidth + 20
            Row {
                id: checkingRow
                anchors.centerIn: parent
                spacing: 6
                BusyIndicator {
                    running: parent.parent.visible
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                SpokenText {
                    text: "Checking compatibility…"
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.caption
                    color: CompanionTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        CompanionButton {
            objectName: "openInstallerButton"
            text: "Open .dmg / .pkg / .zip"
            symbol: "plus.circle.fill"
            fill: CompanionTheme.bgCard
            foreground: CompanionTheme.textPrimary
            textSize: CompanionTheme.callout
            vPad: 8
            cornerRadius: 8
            outlined: true
            onClicked: header.content.openInstallerPanel()
        }

        IconButton {
            objectName: "rescanButton"
            symbol: "arrow.clockwise"
            label: "Rescan installed plug-ins"
            helpText: "Rescan installed plug-ins on this Mac"
            enabled: !header.viewModel.isScanning
            onClicked: header.viewModel.scanMac()
        }
    }
}
