import QtQuick
import Tessavox.Companion

Rectangle {
    id: badge
    property alias text: label.text
    property color tint: CompanionTheme.cyan
    // Off where a control around it already says the text.
    property bool spoken: true
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: CompanionTheme.tinted(tint, 0.15)
    SpokenText {
        id: label
        Accessible.ignored: !badge.spoken
        anchors.centerIn: parent
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.caption2
        font.weight: Font.DemiBold
        color: badge.tint
    }
}
