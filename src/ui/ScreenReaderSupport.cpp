#include "ui/ScreenReaderSupport.hpp"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

namespace tessavox::ui {

ScreenReaderSupport::ScreenReaderSupport(QObject* parent) : QObject(parent) {}

void ScreenReaderSupport::announce(QObject* from, const QString& text) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    static_assert(!kAnnouncesThroughNotificationItem);
    if (text.isEmpty() || from == nullptr) {
        return;
    }
    // Sent from the window: Orca filters out events of an item away from the
    // focus, and VoiceOver speaks an announcement whatever sends it.
    QObject* source = from;
    if (auto* item = qobject_cast<QQuickItem*>(from); item != nullptr && item->window() != nullptr) {
        source = item->window();
    }
    QAccessibleAnnouncementEvent event(source, text);
    QAccessible::updateAccessibility(&event);
#else
    static_assert(kAnnouncesThroughNotificationItem);
    Q_UNUSED(from);
    Q_UNUSED(text);
#endif
}

}  // namespace tessavox::ui
