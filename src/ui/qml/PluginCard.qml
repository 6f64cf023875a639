import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// One compatible plug-in: selection box, name, badges and its folder button;
// opened, the folders it brings along.
Rectangle {
    id: card
    required property var model
    required property int index
    required property CompanionContentState content
    // The list holds the keyboard focus: the highlighted card shows the focus ring.
    property bool listHasFocus: false
    signal activated()
    // The folder rows were drawn anew (a folder switched): the keyboard may
    // have been on one of them.
    signal rowsRebuilt()

    readonly property string pluginID: model.id
    readonly property bool selected: model.isSelected
    readonly property bool highlighted: content.highlightedPluginID === pluginID
    readonly property bool expanded: content.expandedPluginIDs[pluginID] === true
    readonly property var folders: model.assetFolders
    readonly property bool onDevice: content.bundlesOnSelectedDevice[String(model.bundleName).toLowerCase()] === true
    readonly property string categoryText: model.category === "instrument" ? "Instrument"
                                         : model.category === "effect" ? "Effect" : ""
    readonly property string folderText: content.folderButtonLabel(model.includedAssetFolderCount, folders.length)
    // What the card shows besides the name, in reading order, for a screen reader.
    readonly property string spokenDetails: [categoryText, model.vendorName ?? "", model.friendlySubtitle, folderText,
                                             onDevice ? "On " + content.deviceModel : "",
                                             model.fromInstallerName ? "From Installer" : ""]
                                            .filter(t => t !== "").join(", ")

    // The keyboard position inside the card: -1 the card, then its folder
    // rows, then the add-folder button.
    function focusPart(part) {
        if (part < 0 || !expanded)
            selectBox.forceActiveFocus()
        else if (part < folderRows.count)
            (folderRows.itemAt(part) as FolderRow)?.takeFocus()
        else
            addFolderButton.forceActiveFocus()
    }
    function activatePart(part) {
        if (part < folderRows.count)
            (folderRows.itemAt(part) as FolderRow)?.toggle()
        else
            addFolderButton.clicked()
    }
    function toggleFolders() { content.toggleExpanded(pluginID) }

    objectName: "pluginCard_" + model.displayName
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: CompanionTheme.bgCard
    // The keyboard's card: a bright ring while the list has the focus, a
    // quiet one while the focus is elsewhere, so only one ring is bright.
    border.width: highlighted ? (listHasFocus ? 3 : 2) : 1
    border.color: highlighted ? (listHasFocus ? CompanionTheme.cyan : CompanionTheme.tinted(CompanionTheme.cyan, 0.45))
                              : (selected ? CompanionTheme.tinted(CompanionTheme.emerald, 0.5) : CompanionTheme.borderSubtle)

    MouseArea {
        anchors.fill: parent
        onClicked: {
            card.content.toggleSelection(card.pluginID)
            card.activated()
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            CheckMark {
                id: selectBox
                objectName: "selectBox"
                tabStop: false
                isChecked: card.selected
                // Named by the plug-in, its state says whether it is chosen;
                // the action stays in the pointer's tooltip.
                label: card.model.displayName
                helpText: (card.selected ? "Deselect " : "Select ") + card.model.displayName
                spokenDescription: card.spokenDetails
                onToggleRequested: card.content.toggleSelection(card.pluginID)
            }
            Rectangle {
                implicitWidth: 34
                implicitHeight: 34
                radius: 8
                color: CompanionTheme.bgElevated
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: card.model.category === "instrument" ? "pianokeys"
                          : card.model.category === "effect" ? "slider.vertical.3" : "shippingbox"
                    size: 18
                    color: card.selected ? CompanionTheme.emerald : CompanionTheme.textSecondary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    // Heard through the check box, which carries the card's texts.
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    text: card.model.displayName
                    elide: Text.ElideRight
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.headline
                    font.weight: Font.DemiBold
                    color: CompanionTheme.textPrimary
                }
                Text {
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    text: card.model.friendlySubtitle
                    elide: Text.ElideRight
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.caption
                    color: CompanionTheme.textSecondary
                }
                Row {
                    spacing: 6
                    topPadding: 2
                    Accessible.ignored: true
                    Badge {
                        spoken: false
                        visible: card.model.category === "instrument" || card.model.category === "effect"
                        text: card.model.category === "instrument" ? "Instrument" : "Effect"
                        tint: CompanionTheme.cyan
                    }
                    Badge {
                        spoken: false
                        objectName: "onDeviceBadge"
                        visible: card.onDevice
                        text: "On " + card.content.deviceModel
                        tint: CompanionTheme.emerald
                    }
                    Badge {
                        spoken: false
                        visible: card.model.fromInstallerName !== null && card.model.fromInstallerName !== undefined
                        text: "From Installer"
                        tint: CompanionTheme.amber
                    }
                }
            }
            CompanionButton {
                objectName: "folderButton"
                // The keys open the card from its check box (Right, Left, Enter).
                focusPolicy: Qt.NoFocus
                text: card.folderText
                symbol: card.expanded ? "chevron.down" : "folder"
                fill: CompanionTheme.bgElevated
                foreground: card.folders.length > 0 ? CompanionTheme.textPrimary : CompanionTheme.amber
                textSize: CompanionTheme.caption
                vPad: 6
                cornerRadius: 7
                Accessible.name: (card.expanded ? "Hide preset folders for " : "Show preset folders for ")
                                 + card.model.displayName
                onClicked: card.content.toggleExpanded(card.pluginID)
            }
        }

        ColumnLayout {
            objectName: "folderList"
            visible: card.expanded
            Layout.fillWidth: true
            Layout.leftMargin: 30
            spacing: 8
            SpokenText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: card.folders.length > 0
                      ? "Included automatically (goes into the right Tessavox folders):"
                      : "No extra preset folders were detected automatically for this plug-in."
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.textSecondary
            }
            Repeater {
                id: folderRows
                onItemAdded: card.rowsRebuilt()
                // Each entry carries what its row needs: a delegate cannot
                // read the card's own properties in a lint-clean way.
                model: card.expanded
                       ? card.folders.map(f => ({ folder: f, pluginID: card.pluginID, content: card.content }))
                       : []
                delegate: FolderRow {
                    required property var modelData
                    Layout.fillWidth: true
                    folder: modelData.folder
                    pluginID: modelData.pluginID
                    content: modelData.content
                }
            }
            CompanionButton {
                id: addFolderButton
                objectName: "addFolderButton"
                focusPolicy: Qt.NoFocus
                text: "Add Extra Preset or Sample Folder…"
                symbol: "folder.badge.plus"
                fill: CompanionTheme.tinted(CompanionTheme.cyan, 0.12)
                foreground: CompanionTheme.cyan
                textSize: CompanionTheme.caption
                vPad: 6
                cornerRadius: 7
                onClicked: card.content.addCustomFolder(card.pluginID)
            }
        }
    }
}
