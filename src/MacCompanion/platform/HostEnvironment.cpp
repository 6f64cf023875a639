#include "MacCompanion/platform/HostEnvironment.hpp"

#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace tessavox {
namespace fs = std::filesystem;

const std::string_view kBundleIdentifier = TESSAVOX_BUNDLE_IDENTIFIER;

namespace {

#ifdef __APPLE__
// 7-Zip opens the disk images hdiutil refuses: the copy the app bundle
// carries beside its executable, else Homebrew's.
fs::path bundledSevenZip() {
    std::array<char, 4096> path{};
    auto size = static_cast<std::uint32_t>(path.size());
    std::error_code ec;
    if (_NSGetExecutablePath(path.data(), &size) == 0) {
        const fs::path beside = fs::path(path.data()).parent_path() / "7zz";
        if (fs::exists(beside, ec)) {
            return beside;
        }
    }
    for (const char* candidate : {"/opt/homebrew/bin/7zz", "/usr/local/bin/7zz"}) {
        if (fs::exists(candidate, ec)) {
            return candidate;
        }
    }
    return "/opt/homebrew/bin/7zz";
}
#endif

std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path applicationSupportUnder(const fs::path& home) {
#ifdef __APPLE__
    return home / "Library/Application Support";
#else
    return home / ".local/share";
#endif
}

}  // namespace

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
#endif

#ifdef __APPLE__
    env.computerName = detail::macComputerName();
#endif
    std::array<char, 256> name{};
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
    if (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/') {
        return p.substr(root.size());
    }
    return p;
}

fs::path HostEnvironment::companionSupportDirectory() const {
    if (applicationSupportDirectory.empty()) {
        return {};
    }
    return applicationSupportDirectory / std::string(kBundleIdentifier);
}

}  // namespace tessavox
