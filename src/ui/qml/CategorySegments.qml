import QtQuick
import QtQuick.Layouts
import Tessavox.Companion

// "All", "Instruments", "Effects" and, only when some plug-in is unclassified,
// "Other". One Tab stop; Left and Right choose the neighbouring category.
Rectangle {
    id: segments
    required property CompanionContentState content
    implicitHeight: 30
    radius: 8
    color: CompanionTheme.bgCard
    border.width: 1
    border.color: CompanionTheme.borderSubtle
    Accessible.role: Accessible.Grouping
    Accessible.name: "Category"

    function step(from, delta) {
        const order = [all, instruments, effects, other]
        for (let i = order.indexOf(from) + delta; i >= 0 && i < order.length; i += delta) {
            const next = order[i]
            if (next.visible) {
                // Focus first: the one left behind stops being a Tab stop.
                next.forceActiveFocus(Qt.TabFocusReason)
                next.clicked()
                return
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2
        CategorySegment {
            id: all
            value: "All"; content: segments.content
            onStepRequested: (delta) => segments.step(all, delta)
        }
        CategorySegment {
            id: instruments
            value: "Instruments"; content: segments.content
            onStepRequested: (delta) => segments.step(instruments, delta)
        }
        CategorySegment {
            id: effects
            value: "Effects"; content: segments.content
            onStepRequested: (delta) => segments.step(effects, delta)
        }
        CategorySegment {
            id: other
            value: "Other"
            content: segments.content
            visible: segments.content.hasUnclassifiedPlugins
            onStepRequested: (delta) => segments.step(other, delta)
        }
    }
}
