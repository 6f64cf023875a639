#pragma once
// Where the program finds the Mac it works on. Every fixed Mac path
// ("/Library/Audio/Plug-Ins/VST3", "/Users/Shared/...") resolves under
// `systemRoot`, every "~/" path under `home`, so the whole program can run
// against a Mac layout anywhere: a test fixture, the sample library, a mounted
// Mac disk. A value type; copy it freely, it is never changed behind a caller.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox {

// The application's bundle identifier, the one setting (CMake's
// TESSAVOX_BUNDLE_IDENTIFIER, also written into the Mac bundle's Info.plist):
// it names the Application Support folder.
extern const std::string_view kBundleIdentifier;

// External command-line tools. Tests point these at fake tools to exercise the
// parsing of their output.
struct ToolPaths {
    std::filesystem::path du{"/usr/bin/du"};
    std::filesystem::path pkgutil{"/usr/sbin/pkgutil"};
    std::filesystem::path hdiutil{"/usr/bin/hdiutil"};
    std::filesystem::path ditto{"/usr/bin/ditto"};
    // fromProcess() finds it by each of its names; this is where it is named
    // when missing.
    std::filesystem::path sevenZip{"/usr/bin/7zz"};
};

// The first 7-Zip program in `folders`, by each name it ships under (7zz is
// preferred to 7z); empty when there is none.
std::filesystem::path findSevenZip(const std::vector<std::filesystem::path>& folders);

struct HostEnvironment {
    std::filesystem::path systemRoot{"/"};
    std::filesystem::path home;
    std::filesystem::path temporaryDirectory;
    // The user's application-support directory (the parent of the folder named
    // after the bundle identifier).
    std::filesystem::path applicationSupportDirectory;
    std::string computerName;
    ToolPaths tools;

    // The environment of this process: $HOME, $TMPDIR, $XDG_DATA_HOME (Linux) or
    // ~/Library/Application Support (macOS), the host name.
    static HostEnvironment fromProcess();

    // A copy whose per-user folders (home, application support) live under `dir`.
    [[nodiscard]] HostEnvironment withHome(const std::filesystem::path& dir) const;
    // A copy whose fixed Mac paths resolve under `root`.
    [[nodiscard]] HostEnvironment withSystemRoot(const std::filesystem::path& root) const;

    // "/Library/X" -> systemRoot/Library/X; "~/X" or "~" -> home/X. Any other
    // relative text is taken as relative to the system root.
    [[nodiscard]] std::filesystem::path resolve(std::string_view macPath) const;
    // Inverse of resolve for paths under the system root: the path as the Mac sees
    // it ("/Library/..."). A path outside the root is returned unchanged.
    [[nodiscard]] std::string macPathOf(const std::filesystem::path& path) const;
    // applicationSupportDirectory / "app.tessavox.companion".
    [[nodiscard]] std::filesystem::path companionSupportDirectory() const;
};

#ifdef __APPLE__
namespace detail {
// The Computer Name of Sharing settings (HostEnvironment_mac.cpp); empty when unset.
std::string macComputerName();
}  // namespace detail
#endif

}  // namespace tessavox
