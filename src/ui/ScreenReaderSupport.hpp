#pragma once
// What the Qt this window is built with tells a screen reader by itself, and
// so what the window must stand in for. Decided here, at compile time, and
// nowhere else.
//
// - Announcements: Qt 6.8 sends an announcement event (spoken by VoiceOver
//   and Orca); older Qt has none, and the window shows each announcement in
//   a notification item, which Orca speaks when it appears.
// - Disabled controls: Qt 6.5 reports them as such; 6.4 reports them as
//   enabled, so the window describes them as "Unavailable".
// - Expanded state: Qt Quick offers none before 6.12, so opening and closing
//   a card or the incompatible list is announced as "Expanded"/"Collapsed".
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <QtQml/qqmlregistration.h>

namespace tessavox::ui {

inline constexpr bool kAnnouncesThroughNotificationItem = QT_VERSION < QT_VERSION_CHECK(6, 8, 0);
inline constexpr bool kReportsDisabledState = QT_VERSION >= QT_VERSION_CHECK(6, 5, 0);

class ScreenReaderSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool usesNotificationItem READ usesNotificationItem CONSTANT)
    Q_PROPERTY(bool reportsDisabledState READ reportsDisabledState CONSTANT)

  public:
    explicit ScreenReaderSupport(QObject* parent = nullptr);

    [[nodiscard]] static bool usesNotificationItem() { return kAnnouncesThroughNotificationItem; }
    [[nodiscard]] static bool reportsDisabledState() { return kReportsDisabledState; }
    // Sends `text` to screen readers as an announcement event of `from`'s
    // window; does nothing where Qt has no such event.
    Q_INVOKABLE static void announce(QObject* from, const QString& text);
};

}  // namespace tessavox::ui
