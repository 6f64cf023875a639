/*
 * Builds the object graph behind one window, loads the QML on top of it and takes it down again in
 * a fixed order. The constructor wires platform services, view model, transfer service and content
 * state together, each later object holding on to earlier ones. show() then hands three of them to
 * the QML root as initial properties and keeps the resulting window. Application-wide style and
 * fonts are set up separately and must come first.
 */
#include "ui/CompanionWindow.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include "MacCompanion/app/CompanionFolderChooser.hpp"
#include "ui/NativeMenus.hpp"

// References the statically linked QML module so that the linker keeps it and its types are
// registered.
Q_IMPORT_QML_PLUGIN(Tessavox_CompanionPlugin)

namespace tessavox::ui {
namespace {

// The view model asks for folders through the window's platform services.
class ServicesFolderChooser final : public CompanionFolderChooser {
  public:
    explicit ServicesFolderChooser(PlatformServices& services) : services_(services) {}
    std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::string& message) override {
        return services_.chooseFolder(title, message);
    }

  private:
    PlatformServices& services_;
};

}  // namespace

void CompanionWindow::prepareApplication() {
    // The theme decides every colour, so the style must not follow the system's.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    for (const char* font : {":/Tessavox/Companion/fonts/Inter-Regular.otf", ":/Tessavox/Companion/fonts/Inter-Medium.otf",
                             ":/Tessavox/Companion/fonts/Inter-SemiBold.otf", ":/Tessavox/Companion/fonts/Inter-Bold.otf",
                             ":/Tessavox/Companion/fonts/DejaVuSansMono.ttf",
                             ":/Tessavox/Companion/fonts/DejaVuSansMono-Bold.ttf",
                             ":/Tessavox/Companion/icons/materialdesignicons-webfont.ttf"}) {
        // A negative id means the font was not registered. That only logs a warning, and the loop
        // goes on to the remaining fonts.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(font)) < 0) {
            qWarning("Could not load the bundled font %s.", font);
        }
    }
}

CompanionWindow::CompanionWindow(CompanionWindowParts parts, std::unique_ptr<PlatformServices> services)
    : services_(services ? std::move(services) : makeSystemPlatformServices(engine_)) {
    engine_.addImportPath(QStringLiteral("qrc:/"));
    // The folder chooser keeps a reference to *services_, so the services must outlive the view
    // model. The environment is not moved from here because the transfer service needs it next.
    viewModel_ = std::make_unique<CompanionViewModel>(parts.environment,
                                                      std::make_shared<ServicesFolderChooser>(*services_));
    transfer_ = std::make_unique<CompanionTransferService>(parts.environment, std::move(parts.browserFactory),
                                                           std::move(parts.resolver));
    content_ = std::make_unique<CompanionContentState>(*viewModel_, *transfer_, *services_);
    // The lambda reads window_ at call time, since it is still null here and is set only in
    // show().
    fileOpens_ = std::make_unique<FileOpenRouter>(*content_, [this] { return window_; });
    // Passing the view model as context object drops the connection when it is destroyed, so the
    // captured raw pointer is never used after that.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, viewModel_.get(),
                     [vm = viewModel_.get()] { vm->cleanupTemporaryFiles(); });
}

CompanionWindow::~CompanionWindow() {
    // The window's bindings read these objects; it goes first, after the
    // menu bar that points at it.
    nativeMenuBar_.reset();
    delete window_;
    window_ = nullptr;
}

bool CompanionWindow::show() {
    // These must be set before load(), which applies them while creating the root object.
    engine_.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel_.get())},
                                  {QStringLiteral("transfer"), QVariant::fromValue<QObject*>(transfer_.get())},
                                  {QStringLiteral("content"), QVariant::fromValue<QObject*>(content_.get())}});
    engine_.load(QUrl(QStringLiteral("qrc:/Tessavox/Companion/Main.qml")));
    if (engine_.rootObjects().isEmpty()) {
        return false;
    }
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().constFirst());
    // The cast gives null when the root object is not a QQuickWindow, which is reported as a
    // failed load.
    if (window_ == nullptr) {
        return false;
    }
    // Keeps the QML engine from deleting the window; the destructor here does it.
    QQmlEngine::setObjectOwnership(window_, QQmlEngine::CppOwnership);
    if (systemHasGlobalMenuBar()) {
        nativeMenuBar_ = makeNativeMenuBar(engine_, *window_, *content_);
    }
    window_->show();
    return true;
}

}  // namespace tessavox::ui
