import QtQuick
import Tessavox.Companion

// The one place the window speaks up by itself. Qt 6.4 has no announcement
// call, but a screen reader reads a notification the moment it appears: each
// announcement hides this item and shows it again with the new text.
Item {
    id: announcer
    required property ScreenReaderAnnouncements announcements
    width: 1
    height: 1
    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: announcements.text

    Connections {
        target: announcer.announcements
        // Shown once the event that caused it has been handled, so that a
        // focus change it also caused does not cut it short.
        function onAnnounced() { showSoon.restart() }
    }
    Timer {
        id: showSoon
        interval: 0
        onTriggered: {
            announcer.visible = false
            announcer.visible = true
        }
    }
}
