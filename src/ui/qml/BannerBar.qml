import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// The one-line message under the header: coral for errors, emerald otherwise.
Rectangle {
    id: banner
    required property var viewModel
    readonly property var message: viewModel.bannerMessage
    readonly property bool shown: message.text !== undefined && message.text !== ""
    readonly property color tint: message.isError ? CompanionTheme.coral : CompanionTheme.emerald

    objectName: "banner"
    visible: shown
    implicitHeight: shown ? row.implicitHeight + 20 : 0
    color: CompanionTheme.tinted(tint, 0.15)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: shown ? message.text : ""

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10
        SymbolIcon {
            symbol: banner.message.isError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
            color: banner.tint
            size: CompanionTheme.body + 2
        }
        Text {
            objectName: "bannerText"
            Layout.fillWidth: true
            text: banner.shown ? banner.message.text : ""
            wrapMode: Text.Wrap
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.subheadline
            font.weight: Font.Medium
            color: CompanionTheme.textPrimary
        }
        IconButton {
            id: dismiss
            objectName: "dismissBannerButton"
            symbol: "xmark"
            label: "Dismiss message"
            side: 26
            symbolSize: CompanionTheme.caption + 2
            fill: CompanionTheme.clear
            onClicked: {
                // The button goes with the banner: the focus moves on first.
                if (dismiss.activeFocus) {
                    const next = dismiss.nextItemInFocusChain(true)
                    if (next !== null)
                        next.forceActiveFocus(dismiss.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
                }
                banner.viewModel.dismissBanner()
            }
        }
    }
}
