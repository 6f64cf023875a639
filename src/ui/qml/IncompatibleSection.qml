import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// The plug-ins that cannot run on the device, folded away, each with its reason.
ColumnLayout {
    id: section
    required property var viewModel
    required property CompanionContentState content
    visible: viewModel.incompatibleModel.count > 0
    spacing: 6
    signal backtabFromHeader()

    // The header is the section's one Tab stop; Down and Up walk the open rows.
    function focusRow(index) {
        if (index < 0)
            toggle.forceActiveFocus(Qt.TabFocusReason)
        else if (index < rows.count)
            rows.itemAt(index).forceActiveFocus(Qt.TabFocusReason)
    }

    // From a row, Tab goes on past the section and Shift+Tab back before it,
    // as from the header: the rows are not stops of their own.
    function leaveFromRow(event) {
        const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
        if (!forward) {
            section.backtabFromHeader()
        } else {
            const next = toggle.nextItemInFocusChain(true)
            if (next !== null)
                next.forceActiveFocus(Qt.TabFocusReason)
        }
        event.accepted = true
    }

    AbstractButton {
        id: toggle
        objectName: "incompatibleHeader"
        Layout.fillWidth: true
        text: section.content.incompatibleHeader
        focusPolicy: Qt.StrongFocus
        padding: 6
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: section.content.showIncompatible ? "Expanded" : "Collapsed"
        Accessible.onPressAction: clicked()
        onClicked: section.content.showIncompatible = !section.content.showIncompatible
        Keys.onDownPressed: (event) => { section.focusRow(0); event.accepted = true }
        Keys.onBacktabPressed: (event) => { section.backtabFromHeader(); event.accepted = true }
        Keys.onRightPressed: (event) => { section.content.showIncompatible = true; event.accepted = true }
        Keys.onLeftPressed: (event) => { section.content.showIncompatible = false; event.accepted = true }
        contentItem: Row {
            spacing: 6
            SymbolIcon {
                symbol: section.content.showIncompatible ? "chevron.down" : "chevron.right"
                size: CompanionTheme.body + 2
                color: CompanionTheme.textTertiary
            }
            Text {
                text: toggle.text
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                font.weight: Font.DemiBold
                color: CompanionTheme.textSecondary
            }
        }
        background: Rectangle {
            radius: 6
            color: CompanionTheme.clear
            border.width: toggle.visualFocus ? 2 : 0
            border.color: CompanionTheme.cyan
        }
    }

    Repeater {
        id: rows
        model: section.content.showIncompatible ? section.viewModel.incompatibleModel : null
        delegate: Rectangle {
            id: row
            required property var model
            required property int index
            Layout.fillWidth: true
            implicitHeight: rowLayout.implicitHeight + 20
            radius: 10
            color: CompanionTheme.bgCard
            opacity: 0.85
            border.width: activeFocus ? 2 : 0
            border.color: CompanionTheme.cyan
            activeFocusOnTab: false
            Accessible.role: Accessible.ListItem
            Accessible.focusable: true
            Accessible.name: row.model.displayName + ". " + reason.text
            // Untyped: a cast to this file's own type fails inside it on Qt 6.8.
            readonly property var owner: parent
            Keys.onUpPressed: (event) => { row.owner.focusRow(index - 1); event.accepted = true }
            Keys.onDownPressed: (event) => { row.owner.focusRow(index + 1); event.accepted = true }
            Keys.onTabPressed: (event) => row.owner.leaveFromRow(event)
            Keys.onBacktabPressed: (event) => row.owner.leaveFromRow(event)
            RowLayout {
                id: rowLayout
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10
                SymbolIcon {
                    symbol: "nosign"
                    size: CompanionTheme.body + 3
                    color: CompanionTheme.coral
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.model.displayName
                        elide: Text.ElideRight
                        font.family: CompanionTheme.fontFamily
                        font.pixelSize: CompanionTheme.callout
                        font.weight: Font.DemiBold
                        color: CompanionTheme.textPrimary
                    }
                    Text {
                        id: reason
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: row.model.incompatibilityReason ? row.model.incompatibilityReason
                                                              : "Not compatible with iPad or iPhone."
                        font.family: CompanionTheme.fontFamily
                        font.pixelSize: CompanionTheme.caption
                        color: CompanionTheme.textSecondary
                    }
                }
            }
        }
    }
}
