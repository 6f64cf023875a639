import QtQuick
import QtQuick.Controls.Basic
import Tessavox.Companion

// One card per listed plug-in, one stop of the Tab chain. Inside, the keys
// move a current position: a card, or (when the card is open) one of its
// folder rows or its add-folder button. The current card is the highlighted
// plug-in; it takes the keyboard focus, so a screen reader speaks it, and is
// scrolled into view.
ListView {
    id: list
    required property var viewModel
    required property CompanionContentState content
    // -1: the card itself; 0 … n-1: its folder rows; n: its add-folder button.
    property int part: -1
    // A click gives the list the focus without moving the highlight.
    property bool focusFromClick: false
    // The keyboard is on a card (not on the list itself, after a click): a
    // card drawn anew takes the focus back.
    property bool keyboardInCards: false

    model: content.filteredCompatible
    spacing: 8
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    // Only the cards on screen exist: a pooled or cached card would stay in
    // the Tab chain and in the accessibility tree while nobody sees it.
    reuseItems: false
    cacheBuffer: 0
    // Follows the highlight; set here only, since the view also moves it on
    // its own when rows come and go.
    currentIndex: -1
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    Accessible.name: "Compatible plug-ins"
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    readonly property int row: content.highlightedRow
    readonly property PluginCard currentCard: row >= 0 && currentIndex === row ? currentItem as PluginCard : null
    readonly property int pageSize: Math.max(1, Math.floor(height / 96))
    readonly property bool holdsFocusItself: Window.activeFocusItem === list

    // Rows arriving in an empty list (the scan's first results, a search
    // that matched nothing changed) show it from the top, header included:
    // Qt 6.8 keeps the old position when the header changes height, which
    // hid the gap above the first card. Later, once the header has its new
    // height.
    property bool wasEmpty: true
    onCountChanged: {
        if (wasEmpty && count > 0)
            toTop.restart()
        wasEmpty = count === 0
    }
    Timer {
        id: toTop
        interval: 0
        onTriggered: list.positionViewAtBeginning()
    }

    onRowChanged: followHighlight()
    onCurrentIndexChanged: followHighlight()
    Component.onCompleted: followHighlight()
    function followHighlight() {
        if (currentIndex !== row)
            currentIndex = row
    }

    onActiveFocusChanged: {
        if (!activeFocus || focusFromClick) {
            focusFromClick = false
            keyboardInCards = false
            return
        }
        // Shift+Tab from below lands on the footer's own stop: stay there.
        if (focusInFooter())
            return
        enterCards()
    }
    function focusInFooter() {
        for (let i = Window.activeFocusItem; i !== null && i !== list; i = i.parent) {
            if (i === footerItem)
                return true
        }
        return false
    }
    // The keyboard arrives on the list: the current card, or the first one in view.
    function enterCards() {
        if (row < 0) {
            // Entering by Tab: start from the first card the user can see.
            const top = indexAt(width / 2, contentY + 1)
            content.highlightRow(top >= 0 ? top : 0)
        } else {
            positionViewAtIndex(row, ListView.Contain)
        }
        part = -1
        focusCurrent()
    }
    // The highlighted card was filtered away, comes back, or was drawn
    // anew for a change of its plug-in (a folder switched): the position
    // inside it holds for the same plug-in.
    property string partOwner: ""
    onCurrentCardChanged: {
        const owner = currentCard !== null ? currentCard.pluginID : ""
        if (owner !== partOwner)
            part = -1
        partOwner = owner
        if (activeFocus && keyboardInCards)
            focusCurrent()
    }

    function focusInCard() {
        for (let i = Window.activeFocusItem; i !== null && i !== list; i = i.parent) {
            if (i.objectName.startsWith("pluginCard_"))
                return true
        }
        return false
    }
    // A focused row went away with its old drawing: the focus fell back to
    // the list; give it to the same place in the new one.
    function takeFocusBack(card) {
        if (card === currentCard && keyboardInCards && holdsFocusItself)
            focusCurrent()
    }
    function focusCurrent() {
        if (currentCard === null)
            return
        keyboardInCards = true
        currentCard.focusPart(part)
    }
    // A row of -1: the first card was highlighted without scrolling.
    function moveTo(newRow) {
        part = -1
        if (newRow >= 0)
            centre(newRow)
        focusCurrent()
    }
    function step(delta) {
        const card = currentCard
        if (card === null || holdsFocusItself) {
            moveTo(content.moveHighlight(delta))
            return
        }
        const next = part + delta
        if (card.expanded && next >= -1 && next <= card.folders.length) {
            part = next
            focusCurrent()
            return
        }
        const newRow = content.highlightRow(row + delta)
        if (newRow === currentIndex && currentCard === card)
            return
        centre(newRow)
        // Up into an open card lands on its last row, as in a tree.
        const landed = currentCard
        part = delta < 0 && landed !== null && landed.expanded ? landed.folders.length : -1
        focusCurrent()
    }
    function centre(row) {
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

    Keys.onUpPressed: (event) => { list.step(-1); event.accepted = true }
    Keys.onDownPressed: (event) => { list.step(1); event.accepted = true }
    Keys.onPressed: (event) => {
        const card = list.currentCard
        switch (event.key) {
        case Qt.Key_PageUp:
            list.moveTo(list.content.moveHighlight(-list.pageSize))
            break
        case Qt.Key_PageDown:
            list.moveTo(list.content.moveHighlight(list.pageSize))
            break
        case Qt.Key_Home:
            list.moveTo(list.content.highlightRow(0))
            break
        case Qt.Key_End:
            list.moveTo(list.content.highlightRow(list.count - 1))
            break
        case Qt.Key_Right:
            if (card === null)
                return
            if (!card.expanded)
                card.toggleFolders()
            else if (list.part < 0)
                list.step(1)
            break
        case Qt.Key_Left:
            if (card === null)
                return
            if (list.part >= 0) {
                list.part = -1
                list.focusCurrent()
            } else if (card.expanded) {
                card.toggleFolders()
            }
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (card === null)
                return
            if (list.part < 0) {
                card.toggleFolders()
            } else {
                card.activatePart(list.part)
            }
            break
        case Qt.Key_Space:
            if (card === null || list.part >= 0)
                return
            list.content.toggleHighlighted()
            break
        case Qt.Key_Tab:
        case Qt.Key_Backtab: {
            // The cards are one stop: Tab leaves the list whichever card holds
            // the focus. Elsewhere in the list (the footer) the usual chain.
            if (!list.focusInCard())
                return
            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
            const next = list.nextItemInFocusChain(forward)
            if (next === null)
                return
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
            break
        }
        default:
            return
        }
        event.accepted = true
    }
    // A card collapsed by the mouse or a screen reader takes the focus back
    // from the rows that went away.
    Connections {
        target: list.content
        function onExpandedPluginIDsChanged() {
            const card = list.currentCard
            if (card !== null && !card.expanded && list.part >= 0) {
                list.part = -1
                if (list.activeFocus)
                    list.focusCurrent()
            }
        }
    }

    // Header, delegates and footer reach the list through the attached view:
    // an inline component may not read this file's ids. Untyped: a cast to
    // this file's own type fails inside it on Qt 6.8 (it gives undefined).
    header: Column {
        readonly property var owner: ListView.view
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
        readonly property var owner: ListView.view
        width: ListView.view.width
        content: owner.content
        listHasFocus: ListView.view.activeFocus
        onRowsRebuilt: owner.takeFocusBack(this)
        onActivated: {
            owner.focusFromClick = true
            owner.forceActiveFocus(Qt.MouseFocusReason)
        }
    }

    footer: Column {
        readonly property var owner: ListView.view
        width: owner.width
        topPadding: 8
        spacing: 10
        InstallerHintCard { width: parent.width }
        IncompatibleSection {
            width: parent.width
            viewModel: parent.owner.viewModel
            content: parent.owner.content
            // Shift+Tab from the section goes back to the cards above it.
            onBacktabFromHeader: {
                const owner = parent.owner
                owner.forceActiveFocus(Qt.BacktabFocusReason)
                owner.enterCards()
            }
        }
    }
}
