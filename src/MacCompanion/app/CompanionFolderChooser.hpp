#pragma once
// The modal folder chooser behind "add a custom folder": the window gives the
// platform's dialog, tests a scripted one.
#include <filesystem>
#include <optional>
#include <string>

namespace tessavox {

class CompanionFolderChooser {
  public:
    virtual ~CompanionFolderChooser() = default;
    // Lets the user pick one existing folder (no files, no multiple selection).
    // Returns nothing when the user cancels. Runs on the main thread and may
    // run a nested event loop.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& title,
                                                              const std::string& message) = 0;
};

}  // namespace tessavox
