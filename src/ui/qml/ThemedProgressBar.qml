import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

ProgressBar {
    id: bar
    property color tint: CompanionTheme.cyan
    from: 0
    to: 1
    implicitHeight: 6
    // Qt Quick gives a progress bar no value interface (6.4 to 6.8 at
    // least), so a screen reader reads its value as its description.
    property string spokenValue: ""
    Accessible.role: Accessible.ProgressBar
    Accessible.description: spokenValue
    background: Rectangle {
        radius: 3
        color: CompanionTheme.bgElevated
    }
    contentItem: Item {
        Rectangle {
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: bar.tint
        }
    }
}
