#include "MacCompanion/assets/CustomFolder.hpp"

#include <optional>
#include <string_view>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox {
namespace {

// The rest of `path` after `prefix`, when it starts with it and something is left.
std::optional<std::string> nonEmptyRest(std::string_view path, std::string_view prefix) {
    if (!text::hasPrefix(path, prefix) || path.size() == prefix.size()) {
        return std::nullopt;
    }
    return std::string(path.substr(prefix.size()));
}

std::string withoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

}  // namespace

std::string mapCustomFolderDestination(const HostEnvironment& env, const std::filesystem::path& url,
                                       const DiscoveredMacPlugin& plugin) {
    const std::string local = paths::standardized(url);
    // The path as the Mac sees it; the data volume's firmlink prefix names the
    // same folders as "/".
    std::string p = env.macPathOf(local);
    constexpr std::string_view kDataVolume = "/System/Volumes/Data/";
    if (text::hasPrefix(p, kDataVolume)) {
        p = "/" + p.substr(kDataVolume.size());
    }

    const std::string userLibrary =
        withoutTrailingSlash(paths::standardized(env.home)) + "/Library/";
    if (auto rest = nonEmptyRest(p, "/Library/")) {
        return *rest;
    }
    // The home folder may lie outside the system root (a mounted Mac disk, a
    // fixture), so it is matched against both forms of the path.
    if (auto rest = nonEmptyRest(local, userLibrary)) {
        return *rest;
    }
    if (auto rest = nonEmptyRest(p, userLibrary)) {
        return *rest;
    }
    if (auto rest = nonEmptyRest(p, "/Users/Shared/Spectrasonics/")) {
        return "Application Support/Spectrasonics/" + *rest;
    }
    if (p == "/Users/Shared/Spectrasonics") {
        return "Application Support/Spectrasonics";
    }
    if (auto rest = nonEmptyRest(p, "/Users/Shared/")) {
        return "Shared/" + *rest;
    }

    const std::string name = text::replacingAll(plugin.displayName, "/", "-");
    const std::string vendor = text::replacingAll(
        plugin.vendorName && !plugin.vendorName->empty() ? *plugin.vendorName : plugin.displayName,
        "/", "-");
    const std::string folderName = std::filesystem::path(local).filename().string();
    if (text::lowercased(vendor) != text::lowercased(name)) {
        return "Audio/Presets/" + vendor + "/" + name + "/" + folderName;
    }
    return "Audio/Presets/" + name + "/" + folderName;
}

DiscoveredAssetFolder makeCustomAssetFolder(const std::filesystem::path& url,
                                            const std::string& destination,
                                            const FolderStatistics& size) {
    const std::string path = paths::standardized(url);
    DiscoveredAssetFolder folder;
    folder.id = "custom|" + path + "->" + destination;
    folder.title = "Custom: " + std::filesystem::path(path).filename().string();
    folder.sourceURL = path;
    folder.destinationLibrarySubpath = destination;
    folder.sizeBytes = size.bytes;
    folder.fileCount = size.fileCount;
    folder.fileCountCapped = size.capped;
    folder.isIncluded = true;
    folder.preserveExistingFiles = false;
    return folder;
}

}  // namespace tessavox
