import QtQuick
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
        CategorySegment { value: "All"; content: segments.content }
        CategorySegment { value: "Instruments"; content: segments.content }
        CategorySegment { value: "Effects"; content: segments.content }
        CategorySegment {
            value: "Other"
            content: segments.content
            visible: segments.content.hasUnclassifiedPlugins
        }
    }
}
