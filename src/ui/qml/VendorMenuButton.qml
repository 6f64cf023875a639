import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// "All Vendors" and one item per vendor with its count; the current choice
// carries a check mark.
CompanionButton {
    id: button
    required property CompanionContentState content
    text: content.vendorLabel()
    symbol: "line.3.horizontal.decrease.circle"
    fill: CompanionTheme.bgCard
    outlined: true
    textWeight: Font.Medium
    textSize: CompanionTheme.callout
    vPad: 7
    cornerRadius: 8
    helpText: "Filter by vendor"
    Connections {
        target: button.content
        function onSelectedVendorChanged() { button.text = button.content.vendorLabel() }
    }
    onClicked: menu.open()

    Menu {
        id: menu
        objectName: "vendorMenu"
        y: button.height + 4
        MenuItem {
            text: "All Vendors"
            checkable: true
            checked: button.content.selectedVendor === ""
            onTriggered: button.content.selectedVendor = ""
        }
        MenuSeparator {}
        Repeater {
            model: Array.from(button.content.availableVendors, v => ({ vendor: v, content: button.content }))
            delegate: MenuItem {
                required property var modelData
                text: modelData.vendor.label
                checkable: true
                checked: modelData.content.selectedVendor === modelData.vendor.name
                onTriggered: modelData.content.selectedVendor = modelData.vendor.name
            }
        }
    }
}
