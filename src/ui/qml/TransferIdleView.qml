import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

ColumnLayout {
    id: idle
    required property var transfer
    required property CompanionContentState content
    readonly property var devices: transfer.discoveredDevices
    // The same device seen on two interfaces (Wi-Fi and a cable) is listed
    // twice with one id; it is one row here, or a click would light up both.
    readonly property var deviceRows: devices.filter((d, i) => devices.findIndex(e => e.id === d.id) === i)
    readonly property bool hasSelectedRow: deviceRows.some(d => d.id === transfer.selectedDevice.id)

    // Back from a result: the code is what a new try needs.
    function takeFocus(reason) {
        pinField.forceActiveFocus(reason)
    }
    spacing: 10

    // Up and Down select the neighbouring device, as in a group of radio buttons.
    function stepDevice(index, delta) {
        const next = index + delta
        if (next < 0 || next >= deviceRows.length)
            return
        transfer.selectedDeviceID = deviceRows[next].id
        deviceRepeater.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
    }

    // Searching: spinner, the three steps, then the warning or the help.
    Rectangle {
        objectName: "searchingPanel"
        visible: idle.devices.length === 0
        Layout.fillWidth: true
        implicitHeight: searching.implicitHeight + 24
        radius: 10
        color: CompanionTheme.bgDeep
        ColumnLayout {
            id: searching
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 7
            RowLayout {
                spacing: 8
                BusyIndicator {
                    running: parent.visible
                    implicitWidth: 16
                    implicitHeight: 16
                    Accessible.ignored: true
                }
                SpokenText {
                    text: "Looking for your iPad or iPhone…"
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.subheadline
                    font.weight: Font.Medium
                    color: CompanionTheme.textPrimary
                }
            }
            Repeater {
                model: ["1. Open <b>Tessavox</b> on your iPad or iPhone",
                        "2. Tap <b>Library → Get from Mac</b>",
                        "3. Keep both devices on the same Wi-Fi (or plug in a USB-C cable)"]
                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    text: modelData
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.caption
                    color: CompanionTheme.textSecondary
                }
            }
            RowLayout {
                objectName: "browseWarning"
                visible: idle.transfer.browseWarning !== ""
                Layout.fillWidth: true
                spacing: 6
                SymbolIcon { symbol: "exclamationmark.triangle.fill"; color: CompanionTheme.coral }
                SpokenText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: idle.transfer.browseWarning
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.caption
                    color: CompanionTheme.coral
                }
            }
            ColumnLayout {
                objectName: "discoveryHelp"
                visible: idle.transfer.browseWarning === "" && idle.transfer.showDiscoveryHelp
                Layout.fillWidth: true
                spacing: 4
                SpokenText {
                    text: "Not finding your iPad or iPhone?"
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.caption
                    font.weight: Font.DemiBold
                    color: CompanionTheme.amber
                }
                SpokenText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.StyledText
                    text: "• Check <b>System Settings → Privacy &amp; Security → Local Network</b> on this Mac and on your iPad/iPhone.<br>• Try connecting a USB-C cable, or use <b>AirDrop / Save File</b> below."
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.caption
                    color: CompanionTheme.amber
                }
            }
            SpokenText {
                objectName: "localNetworkAdvice"
                readonly property string advice: idle.content.localNetworkAdvice()
                visible: advice !== "" && (idle.transfer.browseWarning !== "" || idle.transfer.showDiscoveryHelp)
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: advice
                font.family: CompanionTheme.fontFamily
                font.pixelSize: CompanionTheme.caption
                color: CompanionTheme.amber
            }
            CompanionButton {
                objectName: "localNetworkSettingsButton"
                visible: idle.content.canOpenLocalNetworkSettings
                         && (idle.transfer.browseWarning !== "" || idle.transfer.showDiscoveryHelp)
                text: "Open Local Network Settings"
                textSize: CompanionTheme.caption
                vPad: 6
                onClicked: idle.content.openLocalNetworkSettings()
            }
        }
    }

    // Devices, code and send.
    ColumnLayout {
        visible: idle.devices.length > 0
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            id: deviceRepeater
            model: idle.deviceRows.map((d, i) => ({ device: d, transfer: idle.transfer, content: idle.content,
                                                    index: i, owner: idle }))
            delegate: DeviceRow {
                required property var modelData
                Layout.fillWidth: true
                device: modelData.device
                transfer: modelData.transfer
                content: modelData.content
                tabStop: current || (modelData.index === 0 && !modelData.owner.hasSelectedRow)
                onStepRequested: (delta) => modelData.owner.stepDevice(modelData.index, delta)
            }
        }
        SpokenText {
            text: "4-digit code shown on your iPad / iPhone"
            font.family: CompanionTheme.fontFamily
            font.pixelSize: CompanionTheme.caption
            font.weight: Font.Medium
            color: CompanionTheme.textSecondary
        }
        PinField {
            id: pinField
            objectName: "pinField"
            Layout.fillWidth: true
            content: idle.content
        }
        CompanionButton {
            objectName: "sendButton"
            Layout.fillWidth: true
            text: idle.content.sendButtonLabel
            enabled: idle.content.canSend
            fill: CompanionTheme.amber
            foreground: CompanionTheme.black
            disabledFill: CompanionTheme.bgElevated
            disabledForeground: CompanionTheme.textTertiary
            textSize: CompanionTheme.callout
            onClicked: idle.content.triggerDirectSend()
        }
    }
}
