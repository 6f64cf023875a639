import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

Rectangle {
    objectName: "installerHintCard"
    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: CompanionTheme.clear
    border.width: 1
    border.color: CompanionTheme.borderStrong
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        SymbolIcon {
            symbol: "arrow.down.doc.fill"
            size: CompanionTheme.title2 + 3
            color: CompanionTheme.amber
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            SpokenText {
                text: "Have a downloaded installer file?"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                font.weight: Font.DemiBold
                color: CompanionTheme.textPrimary
            }
            SpokenText {
                Layout.fillWidth: true
                text: "Drag any .dmg, .pkg, or .zip right onto this window — we'll unpack the plug-in and presets automatically."
                wrapMode: Text.Wrap
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.textSecondary
            }
        }
    }
}
