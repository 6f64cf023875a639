import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

ProgressBar {
    id: bar
    property color tint: CompanionTheme.cyan
    from: 0
    to: 1
    implicitHeight: 6
    Accessible.role: Accessible.ProgressBar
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
