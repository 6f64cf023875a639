import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// The left pane: step heading, search, vendor and category filters, and the
// list of compatible plug-ins with the installer hint and the plug-ins that
// cannot run on the device below it.
Rectangle {
    id: pane
    required property var viewModel
    required property CompanionContentState content
    color: CompanionTheme.bgDeep

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 12

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            StepBadge { number: "1" }
            Text {
                text: "Pick the plug-ins you want"
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.headline
                font.weight: Font.DemiBold
                color: CompanionTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: "1. " + text  // the step badge beside it is drawn, not read
            }
            Item { Layout.fillWidth: true }
            LinkButton {
                objectName: "selectAllButton"
                visible: pane.content.filteredCompatible.count > 0
                text: "Select All"
                tint: CompanionTheme.cyan
                onClicked: pane.content.selectAllVisible()
            }
            Text {
                visible: pane.content.selectedCount > 0
                text: "·"
                color: CompanionTheme.textTertiary
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                Accessible.ignored: true
            }
            LinkButton {
                objectName: "clearButton"
                visible: pane.content.selectedCount > 0
                text: "Clear"
                tint: CompanionTheme.textSecondary
                onClicked: pane.content.clearSelection()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SearchField {
                objectName: "searchField"
                // Where a keyboard starts: type to narrow the list, Tab to reach it.
                focus: true
                Layout.fillWidth: true
                content: pane.content
            }
            VendorMenuButton {
                objectName: "vendorMenuButton"
                visible: pane.content.availableVendors.length > 0
                content: pane.content
            }
        }

        CategorySegments {
            objectName: "categorySegments"
            Layout.fillWidth: true
            content: pane.content
        }

        PluginList {
            objectName: "pluginList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: pane.viewModel
            content: pane.content
        }
    }
}
