#pragma once
// Files the system hands to the running program (macOS: a drop on the Dock
// icon, Finder's "Open With", `open -a`; each arrives as a QFileOpenEvent)
// take the same path as files dropped on the window. On Linux the program
// posts the same events for the files named on its command line, so there is
// one path on both systems.
//
// Threads: main thread only. Installed on the application object for the
// lifetime of one window.
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <vector>

class QQuickWindow;

namespace tessavox::ui {

class CompanionContentState;

class FileOpenRouter final : public QObject {
  public:
    // `window` returns the window to bring forward (null before it is shown).
    FileOpenRouter(CompanionContentState& content, std::function<QQuickWindow*()> window);
    ~FileOpenRouter() override;
    FileOpenRouter(const FileOpenRouter&) = delete;
    FileOpenRouter& operator=(const FileOpenRouter&) = delete;

    // Posts one open event per file, as the system does on macOS.
    static void postOpenEvents(const std::vector<std::filesystem::path>& files);
    // The files named in the program's arguments (after Qt has taken its own
    // options out), made absolute: every argument that is not an option or the
    // folder of --mac-root, --home or --screenshots.
    static std::vector<std::filesystem::path> filesInArguments(const QStringList& arguments);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    CompanionContentState& content_;
    std::function<QQuickWindow*()> window_;
};

}  // namespace tessavox::ui
