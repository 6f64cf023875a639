import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

TextField {
    id: field
    required property CompanionContentState content
    text: content.searchText
    onTextEdited: content.searchText = text
    placeholderText: "Search by plug-in or vendor…"
    placeholderTextColor: CompanionTheme.textTertiary
    color: CompanionTheme.textPrimary
    selectionColor: CompanionTheme.cyan
    selectedTextColor: CompanionTheme.black
    font.family: CompanionTheme.fontFamily
    font.pixelSize: CompanionTheme.body
    leftPadding: 30
    rightPadding: 30
    topPadding: 7
    bottomPadding: 7
    Accessible.name: "Search by plug-in or vendor"
    background: Rectangle {
        radius: 8
        color: CompanionTheme.bgCard
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? CompanionTheme.cyan : CompanionTheme.borderSubtle
    }
    SymbolIcon {
        symbol: "magnifyingglass"
        size: CompanionTheme.body + 3
        color: CompanionTheme.textTertiary
        anchors.left: parent.left
        anchors.leftMargin: 9
        anchors.verticalCenter: parent.verticalCenter
    }
    IconButton {
        objectName: "clearSearchButton"
        visible: field.text !== ""
        symbol: "xmark.circle.fill"
        label: "Clear search"
        side: 22
        symbolSize: CompanionTheme.body + 2
        fill: CompanionTheme.clear
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        onClicked: field.content.searchText = ""
    }
}
