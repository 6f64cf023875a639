import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// One .tessavox file for AirDrop or a folder of the user's choice.
Rectangle {
    id: card
    required property var transfer
    required property CompanionContentState content
    readonly property bool nothingSelected: content.selectedCount === 0

    objectName: "exportCard"
    implicitHeight: column.implicitHeight + 32
    radius: 13
    color: CompanionTheme.bgCard
    border.width: 1
    border.color: CompanionTheme.borderSubtle

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12

        RowLayout {
            spacing: 8
            SymbolIcon { symbol: "shippingbox.fill"; size: CompanionTheme.body + 3; color: CompanionTheme.cyan }
            Text {
                text: "Or Send via AirDrop / File"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                font.bold: true
                color: CompanionTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        SpokenText {
            objectName: "exportDescription"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: card.content.exportDescription
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption
            color: CompanionTheme.textSecondary
        }

        ColumnLayout {
            objectName: "exportProgressGroup"
            visible: card.transfer.isExportingPackage
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            spacing: 8
            Text {
                objectName: "exportStatus"
                Layout.fillWidth: true
                elide: Text.ElideMiddle
                text: card.transfer.exportStatus
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
         }
            ThemedProgressBar {
                Layout.fillWidth: true
                value: card.transfer.exportProgress
                spokenValue: card.content.percentText(value)
                tint: CompanionTheme.cyan
            }
            RowLayout {
                Layout.fillWidth: true
                SpokenText {
                    text: card.content.byteProgressText(card.transfer.exportBytesDone, card.transfer.exportTotalBytes)
                    font.family: CompanionTheme.monoFamily
                    font.pixelSize: CompanionTheme.caption2
                    color: CompanionTheme.textTertiary
                }
                Item { Layout.fillWidth: true }
                SpokenText {
                    objectName: "exportPercent"
                    text: card.content.percentText(card.transfer.exportProgress)
                    font.family: CompanionTheme.monoFamily
                    font.pixelSize: CompanionTheme.caption2
                    color: CompanionTheme.cyan
                }
            }
            CompanionButton {
                objectName: "cancelExportButton"
                Layout.fillWidth: true
                text: "Cancel"
                foreground: CompanionTheme.coral
                textSize: CompanionTheme.caption
                vPad: 7
                cornerRadius: 8
                onClicked: card.transfer.cancelPackageExport()
            }
        }

        RowLayout {
            visible: !card.transfer.isExportingPackage
            Layout.fillWidth: true
            spacing: 8
            CompanionButton {
                objectName: "airDropButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "AirDrop…"
                symbol: "airplayaudio"
                enabled: !card.nothingSelected
                fill: CompanionTheme.tinted(CompanionTheme.cyan, 0.18)
                foreground: CompanionTheme.cyan
                onClicked: card.content.shareViaAirDrop()
            }
            CompanionButton {
                objectName: "saveFileButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Save File…"
                symbol: "square.and.arrow.down"
                enabled: !card.nothingSelected
                onClicked: card.content.savePackageFile()
            }
        }
    }
}
