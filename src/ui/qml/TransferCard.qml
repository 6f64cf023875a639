import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// Direct send: devices, code and send button when idle; then connecting,
// sending, finishing, the result or the failure.
Rectangle {
    id: card
    required property var transfer
    required property CompanionContentState content
    readonly property var state: transfer.transferState
    readonly property string stateName: state.state

    objectName: "transferCard"
    implicitHeight: column.implicitHeight + 32
    radius: 13
    color: CompanionTheme.bgCard
    border.width: 1
    border.color: CompanionTheme.borderSubtle

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12

        RowLayout {
            spacing: 8
            SymbolIcon { symbol: "wifi"; size: CompanionTheme.body + 3; color: CompanionTheme.amber }
            Text {
                text: "Direct Over Wi-Fi or USB-C"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                font.bold: true
                color: CompanionTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Badge { text: "FASTEST"; tint: CompanionTheme.amber }
        }

        TransferIdleView {
            Layout.fillWidth: true
            visible: card.stateName === "idle"
            transfer: card.transfer
            content: card.content
        }
        TransferProgressView {
            Layout.fillWidth: true
            visible: card.stateName === "connecting" || card.stateName === "sending"
                     || card.stateName === "finishing"
            transfer: card.transfer
            content: card.content
            transferState: card.state
        }
        TransferResultView {
            Layout.fillWidth: true
            visible: card.stateName === "completed" || card.stateName === "failed"
            content: card.content
            transferState: card.state
        }
    }
}
