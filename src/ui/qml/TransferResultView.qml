import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// Completed: header, the summary sentence, warnings, "Send More Plug-ins".
// Failed: the message and "Try Again".
ColumnLayout {
    id: view
    required property CompanionContentState content
    required property var transferState
    readonly property bool completed: transferState.state === "completed"
    readonly property bool failed: transferState.state === "failed"

    function focusOnResult(completed, reason) {
        (completed ? sendMoreButton : tryAgainButton).forceActiveFocus(reason)
    }
    spacing: 8

    RowLayout {
        visible: view.completed
        spacing: 8
        Layout.fillWidth: true
        SymbolIcon {
            symbol: view.completed && view.transferState.importedCount === 0 ? "exclamationmark.circle.fill"
                                                                              : "checkmark.circle.fill"
            size: CompanionTheme.headline + 5
            color: view.completed && view.transferState.importedCount === 0 ? CompanionTheme.amber
                                                                             : CompanionTheme.emerald
        }
        Text {
            objectName: "completedTitle"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.completed ? view.content.completedTitle(view.transferState.importedCount,
                                                               view.transferState.deviceName) : ""
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.headline
            font.weight: Font.DemiBold
            color: CompanionTheme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
     }
    }
    SpokenText {
        objectName: "completionSummary"
        visible: view.completed
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: view.completed ? view.content.completionSummary(view.transferState) : ""
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.subheadline
        color: CompanionTheme.textSecondary
    }
    SpokenText {
        objectName: "completionWarnings"
        visible: view.completed && view.transferState.warnings.length > 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: view.completed ? view.transferState.warnings.join(" ") : ""
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.caption
        color: CompanionTheme.amber
    }
    CompanionButton {
        id: sendMoreButton
        objectName: "sendMoreButton"
        visible: view.completed
        Layout.fillWidth: true
        text: "Send More Plug-ins"
        foreground: CompanionTheme.textPrimary
        textSize: CompanionTheme.subheadline
        onClicked: view.content.sendMore()
    }

    RowLayout {
        visible: view.failed
        spacing: 8
        Layout.fillWidth: true
        SymbolIcon {
            symbol: "exclamationmark.triangle.fill"
            size: CompanionTheme.body + 3
            color: CompanionTheme.coral
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "failureMessage"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.failed ? view.transferState.message : ""
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption
            color: CompanionTheme.textPrimary
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
     }
    }
    CompanionButton {
        id: tryAgainButton
        objectName: "tryAgainButton"
        visible: view.failed
        Layout.fillWidth: true
        text: "Try Again"
        foreground: CompanionTheme.amber
        textSize: CompanionTheme.subheadline
        onClicked: view.content.tryAgain()
    }
}
