import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

Rectangle {
    id: card
    required property CompanionContentState content
    objectName: "summaryCard"
    implicitHeight: row.implicitHeight + 28
    radius: 13
    color: CompanionTheme.bgCard
    border.width: 1
    border.color: CompanionTheme.borderSubtle
    Accessible.role: Accessible.StaticText
    Accessible.name: card.content.summaryTitle + ". " + card.content.summaryDetail
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        SymbolIcon {
            symbol: card.content.selectedCount === 0 ? "hand.tap" : "checkmark.circle.fill"
            size: CompanionTheme.title3 + 5
            color: card.content.selectedCount === 0 ? CompanionTheme.textTertiary : CompanionTheme.emerald
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "summaryTitle"
                text: card.content.summaryTitle
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                font.weight: Font.DemiBold
                color: CompanionTheme.textPrimary
            }
            Text {
                objectName: "summaryDetail"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: card.content.summaryDetail
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.textSecondary
            }
        }
    }
}
