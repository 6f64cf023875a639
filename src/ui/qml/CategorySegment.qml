import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

AbstractButton {
    id: segment
    required property string value
    required property CompanionContentState content
    readonly property bool current: content.filter === value
    objectName: "segment_" + value
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.fillHeight: true
    text: value
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.PageTab
    Accessible.name: value
    Accessible.checkable: true
    Accessible.checked: current
    Accessible.onPressAction: clicked()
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
