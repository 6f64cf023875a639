import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

Rectangle {
    id: overlay
    objectName: "unpackingOverlay"
    required property string statusMessage
    readonly property string shownText: statusMessage !== "" ? statusMessage : "Unpacking installer…"
    color: CompanionTheme.unpackDimming
    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownText
    // Swallows clicks so nothing underneath changes while an installer unpacks.
    MouseArea { anchors.fill: parent; hoverEnabled: true }
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, stack.implicitWidth + 60)
        height: stack.implicitHeight + 60
        radius: 16
        color: CompanionTheme.bgPanel
        ColumnLayout {
            id: stack
            anchors.centerIn: parent
            spacing: 14
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: overlay.visible
                scale: 1.2
                Accessible.ignored: true
            }
            SpokenText {
                objectName: "unpackingText"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: overlay.shownText
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.headline
                font.weight: Font.DemiBold
                color: CompanionTheme.textPrimary
            }
        }
    }
}
