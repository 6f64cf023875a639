import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// One choice of the category filter. A radio button, so that a screen reader
// says which category is shown; the chosen one is the group's Tab stop.
RadioButton {
    id: segment
    required property string value
    required property CompanionContentState content
    readonly property bool current: content.filter === value
    signal stepRequested(int delta)
    objectName: "segment_" + value
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.fillHeight: true
    text: value
    focusPolicy: current ? Qt.StrongFocus : Qt.ClickFocus
    // The filter lives in the window state; a click only asks for it.
    checkable: false
    checked: current
    indicator: null
    padding: 0
    Accessible.name: value
    Accessible.onPressAction: clicked()
    Keys.onLeftPressed: (event) => { segment.stepRequested(-1); event.accepted = true }
    Keys.onRightPressed: (event) => { segment.stepRequested(1); event.accepted = true }
    onClicked: content.filter = value
    background: Rectangle {
        radius: 6
        color: segment.current ? CompanionTheme.bgElevated : CompanionTheme.clear
        border.width: segment.visualFocus ? 2 : 0
        border.color: CompanionTheme.cyan
    }
    contentItem: Text {
        text: segment.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.callout
        font.weight: segment.current ? Font.DemiBold : Font.Normal
        color: segment.current ? CompanionTheme.textPrimary : CompanionTheme.textSecondary
    }
}
