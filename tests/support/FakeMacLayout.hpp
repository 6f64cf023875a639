#pragma once
// A Mac folder layout in a fresh temporary folder: `root()` stands for "/",
// `home()` for the user's home. Tests fill it per case; the folder is removed
// when the layout goes out of scope.
#include <filesystem>
#include <string>
#include <string_view>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox::fixtures {

// A fresh, empty temporary folder removed on destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class FakeMacLayout {
public:
    FakeMacLayout();

    [[nodiscard]] const std::filesystem::path& base() const { return tmp_.path(); }
    [[nodiscard]] std::filesystem::path root() const { return base() / "root"; }
    [[nodiscard]] std::filesystem::path home() const { return base() / "home"; }
    // Root, home, application support and temp all inside the layout.
    [[nodiscard]] const HostEnvironment& env() const { return env_; }
    [[nodiscard]] HostEnvironment& env() { return env_; }

    // "/Library/X" or "~/X" to its place in the layout (like env().resolve).
    [[nodiscard]] std::filesystem::path path(std::string_view macPath) const;
    // Creates a file with `content` (parents created) and returns its path.
    std::filesystem::path writeFile(std::string_view macPath, std::string_view content);
    // Creates a folder (with parents) and returns its path.
    std::filesystem::path makeFolder(std::string_view macPath);

private:
    TemporaryFolder tmp_;
    HostEnvironment env_;
};

}  // namespace tessavox::fixtures
