#pragma once
// Everything behind one main window: the view model, the transfer service, the
// window's own state, and the loaded QML. The program, the demo and the tests
// build the window the same way and differ only in the environment, the
// discovery and the platform services they hand in.
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "MacCompanion/app/CompanionTransferService.hpp"
#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/discovery/DeviceBrowser.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "ui/CompanionContentState.hpp"
#include "ui/FileOpenRouter.hpp"
#include "ui/PlatformServices.hpp"

namespace tessavox::ui {

struct CompanionWindowParts {
    HostEnvironment environment;
    DeviceBrowserFactory browserFactory;
    EndpointResolver resolver;
};

class CompanionWindow {
  public:
    // Loads the bundled fonts and pins the Controls style; call once, before
    // the first window, after the application object exists.
    static void prepareApplication();

    // `services` null: the system's own, made on this window's engine.
    CompanionWindow(CompanionWindowParts parts, std::unique_ptr<PlatformServices> services = nullptr);
    ~CompanionWindow();
    CompanionWindow(const CompanionWindow&) = delete;
    CompanionWindow& operator=(const CompanionWindow&) = delete;

    // Creates and shows the window (it starts the scan and browsing). False
    // when the QML could not be loaded.
    bool show();

    [[nodiscard]] CompanionViewModel& viewModel() { return *viewModel_; }
    [[nodiscard]] CompanionTransferService& transfer() { return *transfer_; }
    [[nodiscard]] CompanionContentState& content() { return *content_; }
    [[nodiscard]] PlatformServices& services() { return *services_; }
    [[nodiscard]] QQmlApplicationEngine& engine() { return engine_; }
    [[nodiscard]] QQuickWindow* window() const { return window_; }

  private:
    QQmlApplicationEngine engine_;
    std::unique_ptr<PlatformServices> services_;
    std::unique_ptr<CompanionViewModel> viewModel_;
    std::unique_ptr<CompanionTransferService> transfer_;
    std::unique_ptr<CompanionContentState> content_;
    QQuickWindow* window_ = nullptr;
    // Files the system opens with the program go where dropped files go.
    std::unique_ptr<FileOpenRouter> fileOpens_;
    // The system's menu bar (macOS); null where the window has its own.
    std::unique_ptr<QObject> nativeMenuBar_;
};

// The system's DNS-SD browser and resolver (Avahi on Linux, dns_sd on macOS).
DeviceBrowserFactory systemBrowserFactory();
EndpointResolver systemEndpointResolver();

}  // namespace tessavox::ui
