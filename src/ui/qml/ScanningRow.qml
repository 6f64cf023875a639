import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

Row {
    objectName: "scanningRow"
    spacing: 10
    padding: 16
    BusyIndicator {
        running: parent.visible
        width: 18
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }
    SpokenText {
        text: "Finding your compatible Mac plug-ins and presets…"
        font.family: CompanionTheme.fontFamily
        font.pixelSize: CompanionTheme.subheadline
        color: CompanionTheme.textSecondary
        anchors.verticalCenter: parent.verticalCenter
    }
}
