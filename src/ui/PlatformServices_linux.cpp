// Linux: panels are Qt Quick's dialogs: the desktop's own where Qt's platform
// theme offers them, otherwise drawn by Qt and given the window's colours,
// the file viewer is asked over D-Bus (freedesktop FileManager1), and idle
// sleep is held off with a logind inhibitor, else the session's screensaver.
// There is no AirDrop and no Local Network privacy pane, so sharing falls back
// to saving and the settings button is hidden.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <vector>

#include "MacCompanion/app/QtStrings.hpp"
#include "ui/PlatformServices.hpp"

namespace tessavox::ui {
namespace {


class LogindInhibition final : public SleepInhibition {
  public:
    explicit LogindInhibition(QDBusUnixFileDescriptor fd) : fd_(std::move(fd)) {}

  private:
    // logind holds the inhibitor while this descriptor stays open.
    QDBusUnixFileDescriptor fd_;
};

class ScreenSaverInhibition final : public SleepInhibition {
  public:
    explicit ScreenSaverInhibition(uint cookie) : cookie_(cookie) {}
    ~ScreenSaverInhibition() override {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        call << cookie_;
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }

  private:
    uint cookie_;
};

class EmptyInhibition final : public SleepInhibition {};

class DialogRelay : public QObject {
    Q_OBJECT
  public:
    DialogRelay(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}
  public Q_SLOTS:
    void fire() { f_(); }

  private:
    std::function<void()> f_;
};

// Where a panel opens: the given standard folder when it exists, otherwise
// home; never the process's working folder, which a launcher leaves anywhere.
QUrl startFolder(QStandardPaths::StandardLocation where) {
    const QString folder = QStandardPaths::writableLocation(where);
    return QUrl::fromLocalFile(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath());
}

// The window theme's colour `name`, from the CompanionTheme singleton.
QVariant themeColour(QQmlEngine& engine, const char* name) {
    const int type = qmlTypeId("Tessavox.Companion", 1, 0, "CompanionTheme");
    QObject* theme = type >= 0 ? engine.singletonInstance<QObject*>(type) : nullptr;
    return theme != nullptr ? theme->property(name) : QVariant();
}

// Where Qt draws its own dialogs: in the window's overlay (Qt 6.4), or in a
// window of its own that the window opened (Qt 6.8 on).
std::vector<QQuickItem*> dialogRoots(QQuickWindow* window) {
    std::vector<QQuickItem*> roots;
    if (window == nullptr) {
        return roots;
    }
    roots.push_back(window->contentItem());
    for (QWindow* other : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(other);
        if (quick != nullptr && quick != window && quick->isVisible() && quick->transientParent() == window) {
            roots.push_back(quick->contentItem());
        }
    }
    return roots;
}

// Qt draws the path bar of its own file and folder dialogs on a plain white
// rectangle whatever the palette says, so the window's pale text sat on white.
// Once a dialog is open, its path bar takes the theme's field colours. A
// desktop's own dialog is not in the window and is left alone.
void themeDrawnDialogs(QQuickWindow* window, QQmlEngine& engine) {
    const QVariant field = themeColour(engine, "bgDeep");
    const QVariant border = themeColour(engine, "borderStrong");
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->inherits("QQuickFolderBreadcrumbBar")) {
            // Its up button is an icon with no name; a screen reader said "button".
            if (auto* up = item->property("upButton").value<QQuickItem*>();
                up != nullptr && up->property("text").toString().isEmpty()) {
                up->setProperty("text", QStringLiteral("Parent Folder"));
                up->setProperty("display", 0 /* AbstractButton.IconOnly */);
            }
            if (auto* background = item->property("background").value<QQuickItem*>()) {
                background->setProperty("color", field);
                if (auto* edge = background->property("border").value<QObject*>()) {
                    edge->setProperty("color", border);
                }
            }
        }
        for (QQuickItem* child : item->childItems()) {
            visit(child);
        }
    };
    for (QQuickItem* root : dialogRoots(window)) {
        visit(root);
    }
}

// The file a dialog's URL names. Qt's drawn save dialog gives a typed name
// as a bare absolute path, without the file scheme.
QString localPath(const QUrl& url) {
    if (url.isLocalFile()) {
        return url.toLocalFile();
    }
    if (url.scheme().isEmpty() && QDir::isAbsolutePath(url.path())) {
        return url.path();
    }
    return {};
}

// The first shown item under `item` named `name`.
QQuickItem* findShown(QQuickItem* item, const QString& name) {
    if (item->objectName() == name && item->isVisible()) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findShown(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Qt's drawn save dialog opens with the focus on its file list, and Tab from
// there skips the file name, so a keyboard user could not name the file.
// The name field takes the focus with the name before the extension selected,
// as a desktop's save dialog does, and Return in it saves. Qt 6.8's leaves
// the field empty whatever file it was given: the proposed name goes in.
void focusFileName(QQuickWindow* window, QObject* dialog, const QString& proposedName) {
    if (window == nullptr) {
        return;
    }
    QQuickItem* field = nullptr;
    for (QQuickItem* root : dialogRoots(window)) {
        if (field == nullptr) {
            field = findShown(root, QStringLiteral("fileNameTextField"));
        }
    }
    if (field == nullptr) {
        return;
    }
    // Its label is a separate text; a placeholder is what names the field
    // to a screen reader.
    field->setProperty("placeholderText", QStringLiteral("File name"));
    field->forceActiveFocus(Qt::TabFocusReason);
    if (field->property("text").toString().isEmpty()) {
        field->setProperty("text", proposedName);
    }
    const qsizetype dot = proposedName.lastIndexOf(u'.');
    const int stemLength = static_cast<int>(dot > 0 ? dot : proposedName.size());
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, 0), Q_ARG(int, stemLength));
    // Queued: the dialog reads the typed name when editing finishes, which
    // Return signals just after it says the text was accepted.
    QObject::connect(field, SIGNAL(accepted()), dialog, SLOT(accept()), Qt::QueuedConnection);
}

class LinuxPlatformServices final : public PlatformServices {
  public:
    explicit LinuxPlatformServices(QQmlEngine& engine) : engine_(engine) {}

    void chooseFiles(const OpenPanelOptions& options,
                     std::function<void(std::vector<std::filesystem::path>)> done) override {
        QStringList patterns;
        for (const auto& ext : options.allowedExtensions) {
            patterns << QStringLiteral("*.") + qs(ext);
        }
        auto* dialog = makeDialog(QStringLiteral("FileDialog"),
                                  {{QStringLiteral("title"), qs(options.title)},
                                   {QStringLiteral("fileMode"), 1 /* OpenFiles */},
                                   // Installers are usually where the browser put them.
                                   {QStringLiteral("currentFolder"), startFolder(QStandardPaths::DownloadLocation)},
                                   {QStringLiteral("nameFilters"),
                                    QStringList{QStringLiteral("Installers and bundles (") + patterns.join(u' ') +
                                                QStringLiteral(")")}}});
        if (dialog == nullptr) {
            done({});
            return;
        }
        auto finish = std::make_shared<std::function<void(bool)>>([dialog, done](bool accepted) {
            std::vector<std::filesystem::path> files;
            if (accepted) {
                for (const auto& url : dialog->property("selectedFiles").value<QList<QUrl>>()) {
                    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
                        files.emplace_back(url.toLocalFile().toStdString());
                    }
                }
            }
            done(std::move(files));
        });
        connectOutcome(dialog, finish);
        QMetaObject::invokeMethod(dialog, "open");
        themeDrawnDialogs(mainWindow(), engine_);
    }

    void chooseSaveLocation(const SavePanelOptions& options,
                            std::function<void(std::optional<std::filesystem::path>)> done) override {
        const QString ext = qs(options.allowedExtension);
        const QUrl folder = startFolder(QStandardPaths::DocumentsLocation);
        auto* dialog = makeDialog(
            QStringLiteral("FileDialog"),
            {{QStringLiteral("title"), qs(options.title)},
             {QStringLiteral("fileMode"), 2 /* SaveFile */},
             // Qt 6.4's own drawing labels the button "Open" in every mode.
             {QStringLiteral("acceptLabel"), QStringLiteral("Save")},
             {QStringLiteral("nameFilters"),
              QStringList{QStringLiteral("Tessavox package (*.") + ext + QStringLiteral(")")}},
             {QStringLiteral("currentFolder"), folder},
             {QStringLiteral("selectedFile"),
              QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(qs(options.proposedName)))}});
        if (dialog == nullptr) {
            done(std::nullopt);
            return;
        }
        auto finish = std::make_shared<std::function<void(bool)>>([dialog, done, ext](bool accepted) {
            const QString chosen = accepted ? localPath(dialog->property("selectedFile").toUrl()) : QString();
            if (chosen.isEmpty()) {
                done(std::nullopt);
                return;
            }
            QString path = chosen;
            if (!path.endsWith(QStringLiteral(".") + ext, Qt::CaseInsensitive)) {
                path += QStringLiteral(".") + ext;
            }
            done(std::filesystem::path(path.toStdString()));
        });
        connectOutcome(dialog, finish);
        QMetaObject::invokeMethod(dialog, "open");
        themeDrawnDialogs(mainWindow(), engine_);
        focusFileName(mainWindow(), dialog, qs(options.proposedName));
    }

    std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::string&) override {
        auto* dialog = makeDialog(QStringLiteral("FolderDialog"),
                                  {{QStringLiteral("title"), qs(title)},
                                   {QStringLiteral("currentFolder"), startFolder(QStandardPaths::HomeLocation)}});
        if (dialog == nullptr) {
            return std::nullopt;
        }
        QEventLoop loop;
        bool accepted = false;
        auto finish = std::make_shared<std::function<void(bool)>>([&](bool ok) {
            accepted = ok;
            loop.quit();
        });
        connectOutcome(dialog, finish);
        QMetaObject::invokeMethod(dialog, "open");
        themeDrawnDialogs(mainWindow(), engine_);
        loop.exec();
        const auto url = dialog->property("selectedFolder").toUrl();
        if (!accepted || !url.isLocalFile()) {
            return std::nullopt;
        }
        return std::filesystem::path(url.toLocalFile().toStdString());
    }

    void revealInFileViewer(const std::filesystem::path& file) override {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << QStringList{url.toString()} << QString();
        const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
        }
    }

    bool shareViaAirDrop(const std::filesystem::path&) override { return false; }
    bool canOpenLocalNetworkSettings() const override { return false; }
    void openLocalNetworkSettings() override {}

    std::unique_ptr<SleepInhibition> preventIdleSleep(const std::string& reason) override {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle:sleep") << QStringLiteral("Tessavox Companion") << qs(reason)
             << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> fd = QDBusConnection::systemBus().call(call, QDBus::Block, 2000);
        if (fd.isValid() && fd.value().isValid()) {
            return std::make_unique<LogindInhibition>(fd.value());
        }
        auto saver = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        saver << QStringLiteral("Tessavox Companion") << qs(reason);
        const QDBusReply<uint> cookie = QDBusConnection::sessionBus().call(saver, QDBus::Block, 2000);
        if (cookie.isValid()) {
            return std::make_unique<ScreenSaverInhibition>(cookie.value());
        }
        return std::make_unique<EmptyInhibition>();
    }

  private:
    QObject* makeDialog(const QString& type, const QVariantMap& properties) {
        QQmlComponent component(&engine_);
        component.setData(QByteArrayLiteral("import QtQuick.Dialogs\n") + type.toUtf8() + QByteArrayLiteral(" {}\n"),
                          QUrl(QStringLiteral("qrc:/PlatformDialog.qml")));
        QVariantMap initial = properties;
        if (auto* window = mainWindow()) {
            initial[QStringLiteral("parentWindow")] = QVariant::fromValue(window);
        }
        QObject* dialog = component.createWithInitialProperties(initial);
        if (dialog == nullptr) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
        return dialog;
    }

    // Runs `finish` once, with whether the dialog was accepted, then lets the
    // dialog go.
    static void connectOutcome(QObject* dialog, const std::shared_ptr<std::function<void(bool)>>& finish) {
        auto once = std::make_shared<bool>(false);
        auto call = [dialog, finish, once](bool accepted) {
            if (*once) {
                return;
            }
            *once = true;
            (*finish)(accepted);
            dialog->deleteLater();
        };
        // The dialog types are known to QML only, so their signals are joined by name.
        QObject::connect(dialog, SIGNAL(accepted()), new DialogRelay(dialog, [call] { call(true); }), SLOT(fire()));
        QObject::connect(dialog, SIGNAL(rejected()), new DialogRelay(dialog, [call] { call(false); }), SLOT(fire()));
    }

    QQuickWindow* mainWindow() const {
        if (window_) {
            return window_;
        }
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (auto* quick = qobject_cast<QQuickWindow*>(w)) {
                window_ = quick;
                break;
            }
        }
        return window_;
    }

    QQmlEngine& engine_;
    mutable QPointer<QQuickWindow> window_;
};

}  // namespace

std::unique_ptr<PlatformServices> makeSystemPlatformServices(QQmlEngine& engine) {
    return std::make_unique<LinuxPlatformServices>(engine);
}

}  // namespace tessavox::ui

#include "PlatformServices_linux.moc"
