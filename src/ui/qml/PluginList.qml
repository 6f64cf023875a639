import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// One card per listed plug-in. Up and down move the keyboard highlight and
// centre its card; Space selects the highlighted plug-in.
ListView {
    id: list
    required property var viewModel
    required property CompanionContentState content

    model: content.filteredCompatible
    spacing: 8
    clip: true
    focus: true
    activeFocusOnTab: true
    reuseItems: true
    cacheBuffer: 400
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    Accessible.name: "Compatible plug-ins"
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Keys.onUpPressed: (event) => { list.moveHighlight(-1); event.accepted = true }
    Keys.onDownPressed: (event) => { list.moveHighlight(1); event.accepted = true }
    Keys.onSpacePressed: (event) => { event.accepted = list.content.toggleHighlighted() }

    function moveHighlight(delta) {
        const row = content.moveHighlight(delta)
        if (row < 0)
            return
        const from = contentY
        positionViewAtIndex(row, ListView.Center)
        const to = contentY
        contentY = from
        centring.to = to
        centring.restart()
    }
    NumberAnimation {
        id: centring
        target: list
        property: "contentY"
        duration: 120
        easing.type: Easing.InOutQuad
    }

    // Header, delegates and footer reach the list through the attached view:
    // an inline component may not read this file's ids.
    header: Column {
        readonly property PluginList owner: ListView.view as PluginList
        width: owner.width
        bottomPadding: owner.count > 0 ? 8 : 0
        ScanningRow {
            width: parent.width
            visible: parent.owner.viewModel.isScanning && parent.owner.viewModel.compatibleModel.count === 0
        }
        EmptyListCard {
            width: parent.width
            visible: !(parent.owner.viewModel.isScanning && parent.owner.viewModel.compatibleModel.count === 0)
                     && parent.owner.count === 0
            title: parent.owner.content.emptyListTitle
        }
    }

    delegate: PluginCard {
        width: ListView.view.width
        content: (ListView.view as PluginList).content
        onActivated: ListView.view.forceActiveFocus()
    }

    footer: Column {
        readonly property PluginList owner: ListView.view as PluginList
        width: owner.width
        topPadding: 8
        spacing: 10
        InstallerHintCard { width: parent.width }
        IncompatibleSection {
            width: parent.width
            viewModel: parent.owner.viewModel
            content: parent.owner.content
        }
    }
}
