import QtQuick
import Tessavox.Companion

// The one place the window speaks up by itself. Where Qt has an announcement
// event (6.8 on), each announcement is sent as one. Older Qt has none, but a
// screen reader reads a notification the moment it appears: each
// announcement then hides this item and shows it again with the new text.
Item {
    id: announcer
    required property ScreenReaderAnnouncements announcements
    width: 1
    height: 1
    visible: false
    Accessible.ignored: !ScreenReaderSupport.usesNotificationItem
    Accessible.role: Accessible.Notification
    Accessible.name: ScreenReaderSupport.usesNotificationItem ? announcements.text : ""

    Connections {
        target: announcer.announcements
        // Said once the event that caused it has been handled, so that a
        // focus change it also caused does not cut it short.
        function onAnnounced() { saySoon.restart() }
    }
    Timer {
        id: saySoon
        interval: 0
        onTriggered: {
            if (!ScreenReaderSupport.usesNotificationItem) {
                ScreenReaderSupport.announce(announcer, announcer.announcements.text)
                return
            }
            announcer.visible = false
            announcer.visible = true
        }
    }
}
