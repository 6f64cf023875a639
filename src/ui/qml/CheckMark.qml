import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// A check box whose state lives elsewhere (the view model): `checked` stays a
// binding and every way of toggling it (click, Space, a screen reader's
// toggle) asks `toggleRequested` instead of flipping it locally.
AbstractButton {
    id: control
    property bool isChecked: false
    required property string label
    property string helpText: ""
    signal toggleRequested()

    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    onClicked: toggleRequested()

    ToolTip.visible: helpText !== "" && hovered
    ToolTip.text: helpText
    ToolTip.delay: 700

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: isChecked
    Accessible.description: enabled ? helpText : "Unavailable"
    Accessible.onToggleAction: toggleRequested()
    Accessible.onPressAction: toggleRequested()

    contentItem: SymbolIcon {
        symbol: control.isChecked ? "checkmark.square.fill" : "square"
        size: 19
        color: control.isChecked ? CompanionTheme.cyan : CompanionTheme.textTertiary
    }
    background: Rectangle {
        radius: 4
        color: CompanionTheme.clear
        border.width: control.visualFocus ? 2 : 0
        border.color: CompanionTheme.cyan
    }
}
