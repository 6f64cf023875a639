import QtQuick
import Tessavox.Companion

Rectangle {
    required property string number
    property color tint: CompanionTheme.cyan
    width: 24
    height: 24
    radius: 12
    color: tint
    Accessible.ignored: true
    Text {
        anchors.centerIn: parent
        text: parent.number
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.footnote
        font.bold: true
        color: CompanionTheme.black
    }
}
