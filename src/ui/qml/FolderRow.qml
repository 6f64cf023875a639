import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// One companion folder of an opened card, with its include box.
RowLayout {
    id: row
    required property var folder
    required property string pluginID
    required property CompanionContentState content
    readonly property string shared: content.sharedFolderTexts[String(folder.id).toLowerCase()] ?? ""
    spacing: 8

    function takeFocus() { box.forceActiveFocus() }
    function toggle() { box.toggleRequested() }

    CheckMark {
        id: box
        objectName: "includeBox"
        // Reached by the arrows inside the list, not by Tab.
        tabStop: false
        isChecked: row.folder.isIncluded
        label: "Include " + row.folder.title
        helpText: "Installs into Tessavox Library/" + row.folder.destinationLibrarySubpath
        spokenDescription: [row.folder.formattedFileCount, row.shared, helpText].filter(t => t !== "").join(", ")
        onToggleRequested: row.content.toggleFolder(row.pluginID, row.folder.id)
    }
    SymbolIcon {
        symbol: "folder"
        size: CompanionTheme.body + 2
        color: row.folder.isIncluded ? CompanionTheme.cyan : CompanionTheme.textTertiary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        Text {
            Layout.fillWidth: true
            text: row.folder.title
            elide: Text.ElideMiddle
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.callout
            color: row.folder.isIncluded ? CompanionTheme.textPrimary : CompanionTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: row.folder.formattedFileCount
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption2
            color: CompanionTheme.textTertiary
        }
        Text {
            visible: row.shared !== ""
            text: row.shared
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption2
            color: CompanionTheme.amber
        }
    }
}
