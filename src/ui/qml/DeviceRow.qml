import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// One device found on the network; clicking it selects it. A radio button, so
// that a screen reader says which device is chosen (a Controls button reports
// its own role over any set here).
RadioButton {
    id: row
    required property var device
    required property var transfer
    required property CompanionContentState content
    readonly property bool current: transfer.selectedDevice.id === device.id
    readonly property string statusText: content.deviceStatusTexts[device.id] ?? ""
    // The rows are one stop of the Tab chain, the selected one (or the first);
    // the arrows move between them.
    property bool tabStop: current
    signal stepRequested(int delta)

    objectName: "deviceRow_" + device.name
    focusPolicy: tabStop ? Qt.StrongFocus : Qt.ClickFocus
    Keys.onUpPressed: (event) => { row.stepRequested(-1); event.accepted = true }
    Keys.onDownPressed: (event) => { row.stepRequested(1); event.accepted = true }
    padding: 10
    // The selection lives in the transfer service; a click only asks for it.
    checkable: false
    checked: current
    indicator: null
    Accessible.name: device.name + ", " + statusText
    Accessible.onPressAction: clicked()
    onClicked: transfer.selectedDeviceID = device.id

    background: Rectangle {
        radius: 10
        color: row.current ? CompanionTheme.tinted(CompanionTheme.emerald, 0.1) : CompanionTheme.bgDeep
        border.width: row.visualFocus ? 3 : 1
        border.color: row.visualFocus ? CompanionTheme.cyan
                                      : (row.current ? CompanionTheme.tinted(CompanionTheme.emerald, 0.6)
                                                     : CompanionTheme.borderSubtle)
    }
    contentItem: RowLayout {
        spacing: 10
        SymbolIcon {
            symbol: String(row.device.model).toLowerCase().indexOf("ipad") >= 0 ? "ipad" : "iphone"
            size: 22
            color: row.current ? CompanionTheme.emerald : CompanionTheme.textSecondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                Layout.fillWidth: true
                text: row.device.name
                elide: Text.ElideRight
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.subheadline
                font.weight: Font.DemiBold
                color: CompanionTheme.textPrimary
            }
            Text {
                text: row.statusText
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.textSecondary
            }
        }
        SymbolIcon {
            visible: row.current
            symbol: "checkmark"
            color: CompanionTheme.emerald
        }
    }
}
