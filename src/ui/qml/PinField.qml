import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// The device's code: digits only, at most four; Return sends.
TextField {
    id: field
    required property CompanionContentState content
    text: content.pinInput
    onTextEdited: {
        content.pinInput = text
        if (text !== content.pinInput)
            text = content.pinInput
    }
    placeholderText: "0000"
    placeholderTextColor: CompanionTheme.textTertiary
    horizontalAlignment: TextInput.AlignHCenter
    font.family: CompanionTheme.monoFamily
    font.pixelSize: 24
    font.bold: true
    color: CompanionTheme.textPrimary
    selectionColor: CompanionTheme.cyan
    inputMethodHints: Qt.ImhDigitsOnly
    Accessible.name: "4-digit code shown on your iPad / iPhone"
    onAccepted: content.triggerDirectSend()
    Connections {
        target: field.content
        function onPinInputChanged() {
            if (field.text !== field.content.pinInput)
                field.text = field.content.pinInput
        }
        function onPinFocusRequested() { field.forceActiveFocus() }
    }
    background: Rectangle {
        radius: 8
        color: CompanionTheme.bgDeep
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? CompanionTheme.amber : CompanionTheme.borderSubtle
    }
}
