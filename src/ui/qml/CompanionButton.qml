import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// A flat button drawn by the theme: optional symbol, text, fill. Screen
// readers can press it, and hear when it is unavailable.
Button {
    id: control
    property string symbol: ""
    property color fill: CompanionTheme.bgElevated
    property color foreground: CompanionTheme.textPrimary
    property color disabledFill: CompanionTheme.bgElevated
    property color disabledForeground: CompanionTheme.textTertiary
    property int textSize: CompanionTheme.subheadline
    property int textWeight: Font.DemiBold
    property real cornerRadius: 9
    property int vPad: 9
    property string helpText: ""
    property bool outlined: false
    readonly property color textColor: enabled ? foreground : disabledForeground

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    topPadding: vPad
    bottomPadding: vPad
    leftPadding: 12
    rightPadding: 12

    ToolTip.visible: helpText !== "" && hovered
    ToolTip.text: helpText
    ToolTip.delay: 700

    Accessible.name: text
    Accessible.description: enabled || ScreenReaderSupport.reportsDisabledState ? helpText : "Unavailable"
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Row {
        spacing: 6
        SymbolIcon {
            visible: control.symbol !== ""
            symbol: control.symbol
            size: control.textSize + 2
            color: control.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            visible: text !== ""
            font.family: CompanionTheme.fontFamily
            font.pixelSize: control.textSize
            font.weight: control.textWeight
            color: control.textColor
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
        anchors.centerIn: parent
    }
    background: Rectangle {
        radius: control.cornerRadius
        color: control.enabled ? control.fill : control.disabledFill
        opacity: control.down ? 0.8 : 1
        border.width: control.visualFocus ? 2 : (control.outlined ? 1 : 0)
        border.color: control.visualFocus ? CompanionTheme.cyan : CompanionTheme.borderSubtle
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: CompanionTheme.textPrimary
            opacity: control.hovered && control.enabled && !control.down ? 0.05 : 0
        }
    }
}
