/*
 * Turns file-open events into file drops on the content state, through an event filter on the
 * application object. Paths from the command line go through filesInArguments, then
 * postOpenEvents, and reach eventFilter once Qt delivers the queued events, so the router must be
 * installed by then.
 */
#include "ui/FileOpenRouter.hpp"

#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QQuickWindow>

#include <system_error>

#include "ui/CompanionContentState.hpp"

namespace tessavox::ui {

FileOpenRouter::FileOpenRouter(CompanionContentState& content, std::function<QQuickWindow*()> window)
    : content_(content), window_(std::move(window)) {
    QCoreApplication::instance()->installEventFilter(this);
}

FileOpenRouter::~FileOpenRouter() {
    // The application may already be gone, in which case there is nothing to detach from.
    if (auto* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void FileOpenRouter::postOpenEvents(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        // Qt owns a posted event and deletes it after delivery.
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QFileOpenEvent(QString::fromStdString(file.string())));
    }
}

std::vector<std::filesystem::path> FileOpenRouter::filesInArguments(const QStringList& arguments) {
    std::vector<std::filesystem::path> files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QStringLiteral("--mac-root") || arg == QStringLiteral("--home") ||
            arg == QStringLiteral("--screenshots")) {
            // With `--home /a b.pkg`, this skips `/a`, so only `b.pkg` is listed.
            ++i;  // the option's folder
        } else if (!arg.isEmpty() && !arg.startsWith(QLatin1Char('-'))) {
            std::error_code ec;
            const std::filesystem::path file(arg.toStdString());
            const auto absolute = std::filesystem::absolute(file, ec);
            files.push_back(ec ? file : absolute);
        }
    }
    return files;
}

bool FileOpenRouter::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees events for other objects too.
    if (event->type() != QEvent::FileOpen || watched != QCoreApplication::instance()) {
        return QObject::eventFilter(watched, event);
    }
    const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
    // One file an event, one import a file: as a drop of several files.
    if (content_.handleFileDrop({url})) {
        if (QQuickWindow* window = window_()) {
            window->raise();
            window->requestActivate();
        }
    }
    // Consumed even when the drop was refused.
    return true;
}

}  // namespace tessavox::ui
