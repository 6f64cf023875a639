import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// The right-hand pane: step 2, the selection summary, the direct transfer card
// and the package export card.
Rectangle {
    id: pane
    required property var viewModel
    required property var transfer
    required property CompanionContentState content
    color: CompanionTheme.bgPanel

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 10

            Item { implicitHeight: 8 }
            RowLayout {
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                spacing: 10
                StepBadge { number: "2" }
                Text {
                    text: "Send to iPad or iPhone"
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.headline
                    font.weight: Font.DemiBold
                    color: CompanionTheme.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: "2. " + text  // the step badge beside it is drawn, not read
                }
            }
            SummaryCard {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                content: pane.content
            }
            TransferCard {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                transfer: pane.transfer
                content: pane.content
            }
            ExportCard {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                transfer: pane.transfer
                content: pane.content
            }
            Item { implicitHeight: 8 }
        }
    }
}
