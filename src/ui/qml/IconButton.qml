import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// A square button that shows only a symbol; `label` is what screen readers say.
Button {
    id: control
    required property string symbol
    required property string label
    property string helpText: label
    property int side: 34
    property int symbolSize: CompanionTheme.body + 3
    property color foreground: CompanionTheme.textSecondary
    property color fill: CompanionTheme.bgCard

    implicitWidth: side
    implicitHeight: side
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    text: label
    display: AbstractButton.IconOnly

    ToolTip.visible: hovered
    ToolTip.text: helpText
    ToolTip.delay: 700

    Accessible.name: label
    Accessible.description: enabled || ScreenReaderSupport.reportsDisabledState ? "" : "Unavailable"
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: SymbolIcon {
        symbol: control.symbol
        size: control.symbolSize
        color: control.enabled ? control.foreground : CompanionTheme.textTertiary
    }
    background: Rectangle {
        radius: 8
        color: control.fill
        opacity: control.enabled ? (control.down ? 0.7 : 1) : 0.5
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? CompanionTheme.cyan : CompanionTheme.borderSubtle
    }
}
