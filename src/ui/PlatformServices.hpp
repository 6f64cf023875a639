#pragma once
// The desktop services the window asks of the system: panels, the file viewer,
// sharing, the Local Network settings and keeping the machine awake. One
// implementation per system (PlatformServices_linux.cpp, _mac.mm); tests give
// a scripted one.
//
// Threads: every call is made on the main thread. Panels answer through their
// callback, later, on the main thread; a panel that is dismissed answers with
// nothing.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQmlEngine;

namespace tessavox::ui {

struct OpenPanelOptions {
    std::string title;
    std::string message;
    // File-name extensions without the dot, in the order the panel offers them.
    std::vector<std::string> allowedExtensions;
};

struct SavePanelOptions {
    std::string title;
    std::string message;  // may be empty
    std::string proposedName;
    std::string allowedExtension;  // without the dot
};

// Held while a send or an export runs; the system may sleep again once it is
// destroyed.
class SleepInhibition {
  public:
    virtual ~SleepInhibition() = default;
};

class PlatformServices {
  public:
    virtual ~PlatformServices() = default;

    // Files only, several at once.
    virtual void chooseFiles(const OpenPanelOptions& options,
                             std::function<void(std::vector<std::filesystem::path>)> done) = 0;
    virtual void chooseSaveLocation(const SavePanelOptions& options,
                                    std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // One existing folder; modal, so it may run a nested event loop.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& title,
                                                              const std::string& message) = 0;
    virtual void revealInFileViewer(const std::filesystem::path& file) = 0;
    // False when no sharing service can take the file; the caller then saves.
    // True hands the file over: it is removed once the sharing has ended.
    virtual bool shareViaAirDrop(const std::filesystem::path& file) = 0;
    virtual bool canOpenLocalNetworkSettings() const = 0;
    // What to check instead, on a system that has no Local Network privacy
    // setting (macOS before 15); empty where the warning's own advice holds.
    virtual std::string localNetworkAdviceWithoutPrivacySetting() const { return {}; }
    virtual void openLocalNetworkSettings() = 0;
    // Never fails: where the system offers no way, the result holds nothing.
    virtual std::unique_ptr<SleepInhibition> preventIdleSleep(const std::string& reason) = 0;
};

// The implementation for the system being built. `engine` hosts the dialogs
// where they are drawn by Qt Quick.
std::unique_ptr<PlatformServices> makeSystemPlatformServices(QQmlEngine& engine);

}  // namespace tessavox::ui
