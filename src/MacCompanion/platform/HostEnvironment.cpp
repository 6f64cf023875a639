/*
 * Gathers the folders, tool paths and computer name the program works with, and translates between
 * paths as a Mac writes them and paths on this host. fromProcess reads the environment and the
 * system and puts a fallback where a source gives nothing. withHome and withSystemRoot derive
 * changed copies from that value. resolve and macPathOf work on the stored roots as text alone,
 * without asking the disk.
 */
#include "MacCompanion/platform/HostEnvironment.hpp"

#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tessavox {
namespace fs = std::filesystem;

const std::string_view kBundleIdentifier = TESSAVOX_BUNDLE_IDENTIFIER;

namespace {

#ifdef __APPLE__
// 7-Zip opens the disk images hdiutil refuses: the copy the app bundle
// carries beside its executable, else Homebrew's.
fs::path bundledSevenZip() {
    std::vector<fs::path> folders;
    std::array<char, 4096> path{};
    auto size = static_cast<std::uint32_t>(path.size());
    // A non-zero result means the path does not fit in the buffer; the executable's folder is then
    // left out and only Homebrew's are searched.
    if (_NSGetExecutablePath(path.data(), &size) == 0) {
        folders.push_back(fs::path(path.data()).parent_path());
    }
    folders.emplace_back("/opt/homebrew/bin");
    folders.emplace_back("/usr/local/bin");
    fs::path found = findSevenZip(folders);
    return found.empty() ? fs::path("/opt/homebrew/bin/7zz") : found;
}
#endif

std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable gives null, which std::string must not be built from; callers see unset
    // and empty alike.
    return v ? std::string(v) : std::string();
}

#ifndef __APPLE__
// The program search path; an empty entry means the current folder, which a
// tool lookup never uses.
std::vector<fs::path> searchPathFolders() {
    std::vector<fs::path> folders;
    const std::string path = environmentValue("PATH");
    std::size_t start = 0;
    // With "/usr/bin::bin:/bin" the passes give /usr/bin, an empty entry, the relative "bin" and
    // /bin; the middle two are dropped. The test on end > start comes first, so a trailing ':'
    // never has its missing first character examined.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start && path[start] == '/') {
            folders.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return folders;
}
#endif

fs::path applicationSupportUnder(const fs::path& home) {
#ifdef __APPLE__
    return home / "Library/Application Support";
#else
    return home / ".local/share";
#endif
}

}  // namespace

fs::path findSevenZip(const std::vector<fs::path>& folders) {
    // Its own builds, Debian 12 and Homebrew name it 7zz; Debian 13 names it 7z.
    for (const char* name : {"7zz", "7z"}) {
        // Names are the outer loop, so a 7zz in the last folder wins over a 7z in the first.
        for (const fs::path& folder : folders) {
            const fs::path candidate = folder / name;
            std::error_code ec;
            // A folder passes the X_OK test too, hence the file check; the error code makes an
            // unreadable place count as no match instead of throwing.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return {};
}

HostEnvironment HostEnvironment::fromProcess() {
    HostEnvironment env;
    std::string home = environmentValue("HOME");
    env.home = home.empty() ? fs::path("/") : fs::path(home);

    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    env.temporaryDirectory = ec ? fs::path("/tmp") : tmp;

#ifdef __APPLE__
    env.applicationSupportDirectory = applicationSupportUnder(env.home);
    env.tools.sevenZip = bundledSevenZip();
#else
    std::string xdg = environmentValue("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and ignored.
    env.applicationSupportDirectory =
        (!xdg.empty() && xdg.front() == '/') ? fs::path(xdg) : applicationSupportUnder(env.home);
    // Assigned only when found, so the default in ToolPaths survives a failed search.
    if (fs::path sevenZip = findSevenZip(searchPathFolders()); !sevenZip.empty()) {
        env.tools.sevenZip = sevenZip;
    }
#endif

#ifdef __APPLE__
    env.computerName = detail::macComputerName();
#endif
    std::array<char, 256> name{};
    // The last byte is held back and stays zero, because gethostname need not terminate a name it
    // cuts short.
    if (env.computerName.empty() && gethostname(name.data(), name.size() - 1) == 0) {
        env.computerName = name.data();
    }
    if (env.computerName.empty()) {
        env.computerName = "Mac";
    }
    return env;
}

HostEnvironment HostEnvironment::withHome(const fs::path& dir) const {
    HostEnvironment copy = *this;
    copy.home = dir;
    // Derived from `dir` alone: an XDG_DATA_HOME that fromProcess took up does not carry over to
    // the copy.
    copy.applicationSupportDirectory = applicationSupportUnder(dir);
    return copy;
}

HostEnvironment HostEnvironment::withSystemRoot(const fs::path& root) const {
    HostEnvironment copy = *this;
    copy.systemRoot = root;
    return copy;
}

fs::path HostEnvironment::resolve(std::string_view macPath) const {
    if (macPath == "~") {
        return home;
    }
    if (macPath.size() >= 2 && macPath[0] == '~' && macPath[1] == '/') {
        return home / fs::path(macPath.substr(2));
    }
    // Joining an absolute right-hand side would discard the root, so the slashes go first: under
    // /mnt/mac, "/Library/X" becomes /mnt/mac/Library/X.
    while (!macPath.empty() && macPath.front() == '/') {
        macPath.remove_prefix(1);
    }
    if (macPath.empty()) {
        return systemRoot;
    }
    return systemRoot / fs::path(macPath);
}

std::string HostEnvironment::macPathOf(const fs::path& path) const {
    std::string root = systemRoot.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    std::string p = path.string();
    if (root == "/" || root.empty()) {
        return p;
    }
    if (p == root) {
        return "/";
    }
    // The '/' check keeps the match on a component boundary: with root /mnt/mac,
    // "/mnt/mac/Library" gives "/Library" while "/mnt/macos/x" is left as it is.
    if (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/') {
        return p.substr(root.size());
    }
    return p;
}

fs::path HostEnvironment::companionSupportDirectory() const {
    // An empty base must stay empty; joining the identifier to it would give a path relative to
    // the current folder.
    if (applicationSupportDirectory.empty()) {
        return {};
    }
    return applicationSupportDirectory / std::string(kBundleIdentifier);
}

}  // namespace tessavox
