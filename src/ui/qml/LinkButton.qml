import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// A text-only button ("Select All", "Clear").
AbstractButton {
    id: control
    property color tint: CompanionTheme.cyan
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    padding: 2
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: enabled || ScreenReaderSupport.reportsDisabledState ? "" : "Unavailable"
    Accessible.onPressAction: if (enabled) clicked()
    contentItem: Text {
        text: control.text
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.subheadline
        font.weight: Font.DemiBold
        font.underline: control.hovered || control.visualFocus
        color: control.tint
    }
}
