import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// A check box whose state lives elsewhere (the view model): `isChecked` stays
// a binding and every way of toggling it (click, Space, a screen reader's
// toggle or press) asks `toggleRequested` instead of flipping it locally. An
// Item rather than a Controls button, so screen readers hear a check box.
Item {
    id: control
    property bool isChecked: false
    required property string label
    property string helpText: ""
    // Read after the name and state; the tooltip's help text when not given.
    property string spokenDescription: helpText
    property bool tabStop: true
    signal toggleRequested()

    implicitWidth: 20
    implicitHeight: 20
    activeFocusOnTab: tabStop

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: isChecked
    Accessible.focusable: true
    Accessible.description: enabled || ScreenReaderSupport.reportsDisabledState ? spokenDescription : "Unavailable"
    Accessible.onToggleAction: toggleRequested()
    Accessible.onPressAction: toggleRequested()
    Keys.onSpacePressed: (event) => { control.toggleRequested(); event.accepted = true }

    HoverHandler { id: hover }
    // An area that takes the press: a tap handler lets the press on to a
    // mouse area below (the card's, which toggles too) on newer Qt.
    MouseArea {
        anchors.fill: parent
        onClicked: control.toggleRequested()
    }
    ToolTip.visible: helpText !== "" && hover.hovered
    ToolTip.text: helpText
    ToolTip.delay: 700

    SymbolIcon {
        anchors.centerIn: parent
        symbol: control.isChecked ? "checkmark.square.fill" : "square"
        size: 19
        color: control.isChecked ? CompanionTheme.cyan : CompanionTheme.textTertiary
    }
    Rectangle {
        anchors.fill: parent
        radius: 4
        color: CompanionTheme.clear
        border.width: control.activeFocus ? 2 : 0
        border.color: CompanionTheme.cyan
    }
}
