import QtQuick
import Tessavox.Companion

// A symbol by its system name, drawn from the bundled icon font.
Text {
    id: icon
    required property string symbol
    property int size: CompanionTheme.body
    text: CompanionIcons.glyph(symbol)
    font.family: CompanionTheme.iconFamily
    font.pixelSize: size
    color: CompanionTheme.textSecondary
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    // Decoration: the control around it carries the name.
    Accessible.ignored: true
}
