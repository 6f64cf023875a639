import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

Rectangle {
    id: card
    objectName: "emptyListCard"
    required property string title
    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: CompanionTheme.bgCard
    border.width: 1
    border.color: CompanionTheme.borderSubtle
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6
        SpokenText {
            Layout.fillWidth: true
            text: card.title
            wrapMode: Text.Wrap
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.headline
            font.weight: Font.DemiBold
            color: CompanionTheme.textPrimary
        }
        SpokenText {
            Layout.fillWidth: true
            text: "Install Apple Silicon VST3 or Audio Unit plug-ins on your Mac, or drop a downloaded .dmg, .pkg, or .zip right onto this window."
            wrapMode: Text.Wrap
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption
            color: CompanionTheme.textSecondary
        }
    }
}
