import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

Rectangle {
    objectName: "dropOverlay"
    color: CompanionTheme.dropDimming
    Accessible.role: Accessible.Dialog
    Accessible.name: "Drop .dmg, .pkg, .zip, or Plug-in Here"
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, stack.implicitWidth + 72)
        height: stack.implicitHeight + 72
        radius: 18
        color: CompanionTheme.bgPanel
        border.width: 2
        border.color: CompanionTheme.amber
        ColumnLayout {
            id: stack
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 72)
            spacing: 14
            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                symbol: "arrow.down.doc.fill"
                size: 48
                color: CompanionTheme.amber
            }
            SpokenText {
                Layout.alignment: Qt.AlignHCenter
                text: "Drop .dmg, .pkg, .zip, or Plug-in Here"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.title2
                font.bold: true
                color: CompanionTheme.textPrimary
            }
            SpokenText {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "We'll unpack the plug-ins, presets, and skins automatically so you can send them in one click."
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                color: CompanionTheme.textSecondary
            }
        }
    }
}
