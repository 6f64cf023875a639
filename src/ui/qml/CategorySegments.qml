import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// "All", "Instruments", "Effects" and, only when some plug-in is unclassified,
// "Other".
Rectangle {
    id: segments
    required property CompanionContentState content
    implicitHeight: 30
    radius: 8
    color: CompanionTheme.bgCard
    border.width: 1
    border.color: CompanionTheme.borderSubtle
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Category"

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2
        Repeater {
            model: segments.content.visibleFilters
            delegate: AbstractButton {
                id: segment
                required property string modelData
                readonly property bool current: segments.content.filter === modelData
                objectName: "segment_" + modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                text: modelData
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.checkable: true
                Accessible.checked: current
                Accessible.onPressAction: clicked()
                onClicked: segments.content.filter = modelData
                background: Rectangle {
                    radius: 6
                    color: segment.current ? CompanionTheme.bgElevated : CompanionTheme.clear
                    border.width: segment.visualFocus ? 2 : 0
                    border.color: CompanionTheme.cyan
                }
                contentItem: Text {
                    text: segment.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: CompanionTheme.fontFamily
                    font.pixelSize: CompanionTheme.callout
                    font.weight: segment.current ? Font.DemiBold : Font.Normal
                    color: segment.current ? CompanionTheme.textPrimary : CompanionTheme.textSecondary
                }
            }
        }
    }
}
