import QtQuick
import QtQuick.Controls.Basic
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

    // A keyboard user's focus follows the card from view to view: the control
    // it was on has gone, so the view that replaces it gives the focus to its
    // action (and a screen reader is not left on a hidden control). This runs
    // as the view appears, before the announcement of the new state, which a
    // focus change would cut short.
    function focusFollows(view) {
        const focused = card.Window.activeFocusItem
        if (focused === null || !card.holds(card, focused) || card.holds(view, focused))
            return
        // A ring only where the keyboard had one.
        const control = focused as Control
        view.takeFocus(control !== null && control.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    function holds(outer, item) {
        for (let i = item; i !== null; i = i.parent) {
            if (i === outer)
                return true
        }
        return false
    }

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
            id: idleView
            Layout.fillWidth: true
            visible: card.stateName === "idle"
            onVisibleChanged: if (visible) card.focusFollows(idleView)
            transfer: card.transfer
            content: card.content
        }
        TransferProgressView {
            id: progressView
            Layout.fillWidth: true
            visible: card.stateName === "connecting" || card.stateName === "sending"
                     || card.stateName === "finishing"
            onVisibleChanged: if (visible) card.focusFollows(progressView)
            transfer: card.transfer
            content: card.content
            transferState: card.state
        }
        TransferResultView {
            id: resultView
            Layout.fillWidth: true
            visible: card.stateName === "completed" || card.stateName === "failed"
            onVisibleChanged: if (visible) card.focusFollows(resultView)
            content: card.content
            transferState: card.state
            // Its own state may not have caught up yet when it appears.
            function takeFocus(reason) {
                focusOnResult(card.stateName === "completed", reason)
            }
        }
    }
}
