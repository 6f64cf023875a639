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
    // Qt 6.4 lets the arrows stop on the separator of a menu whose items come
    // from a Repeater; the items step over it themselves.
    function stepMenu(delta) {
        for (let i = menu.currentIndex + delta; i >= 0 && i < menu.count; i += delta) {
            if (menu.itemAt(i) instanceof MenuItem) {
                menu.currentIndex = i
                return
            }
        }
    }
    onClicked: {
        menu.openedByKey = button.visualFocus
        menu.open()
    }

    Menu {
        id: menu
        objectName: "vendorMenu"
        y: button.height + 4
        // From the keyboard, the menu opens on the current choice, which a
        // screen reader then speaks; a pointer opens it as before.
        property bool openedByKey: false

        onOpened: {
            if (!openedByKey)
                return
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i) as MenuItem
                if (item !== null && item.checked) {
                    menu.currentIndex = i
                    break
                }
            }
        }
        MenuItem {
            text: "All Vendors"
            Keys.onDownPressed: button.stepMenu(1)
            checkable: true
            checked: button.content.selectedVendor === ""
            onTriggered: button.content.selectedVendor = ""
        }
        MenuSeparator {}
        Repeater {
            model: Array.from(button.content.availableVendors, v => ({ vendor: v, content: button.content, owner: button }))
            delegate: MenuItem {
                required property var modelData
                Keys.onUpPressed: modelData.owner.stepMenu(-1)
                Keys.onDownPressed: modelData.owner.stepMenu(1)
                text: modelData.vendor.label
                checkable: true
                checked: modelData.content.selectedVendor === modelData.vendor.name
                onTriggered: modelData.content.selectedVendor = modelData.vendor.name
            }
        }
    }
}
