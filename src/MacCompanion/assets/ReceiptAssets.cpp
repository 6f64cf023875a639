#include "MacCompanion/assets/ReceiptAssets.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/RunTool.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox {
namespace {

struct ReceiptFolderRow {
    std::string_view macPrefix;
    std::string_view destPrefix;
    std::string_view title;
};

// Library locations whose top-level folders are worth offering. The prefixes
// are disjoint, so at most one row applies to a path.
constexpr std::array<ReceiptFolderRow, 4> kReceiptFolderMap{{
    {"/Library/Audio/Presets/", "Audio/Presets/", "Presets"},
    {"/Library/Application Support/", "Application Support/", "Support & Skins"},
    {"/Library/Audio/Sounds/", "Audio/Sounds/", "Sounds & Samples"},
    {"/Users/Shared/", "Shared/", "Shared Library"},
}};

constexpr std::uint64_t kIncludeByDefaultMaxBytes = 2'500'000'000;

// Copy-protection and host-maker folders are shared by many products and
// never belong to one plug-in.
bool isExcludedFolderName(std::string_view component) {
    const std::string lower = text::lowercased(component);
    return lower == "avid" || lower == "digidesign" || text::contains(lower, "pace") ||
           text::contains(lower, "ilok");
}

// The value of the first line beginning with `key`, every `key` removed and
// spaces and tabs trimmed.
std::optional<std::string> firstKeyedLine(std::string_view output, std::string_view key) {
    for (const auto& line : text::splitNonEmpty(output, '\n')) {
        if (text::hasPrefix(line, key)) {
            return text::trimmedSpacesAndTabs(text::replacingAll(line, key, ""));
        }
    }
    return std::nullopt;
}

std::string installLocation(const HostEnvironment& env, const std::string& packageID) {
    const auto info = runTool(env.tools.pkgutil, {"--pkg-info", packageID});
    if (!info) {
        return {};
    }
    std::string location = firstKeyedLine(*info, "location:").value_or("");
    if (location == "(null)" || location == "/") {
        return {};
    }
    return location;
}

std::string absoluteReceiptPath(const std::string& line, const std::string& location) {
    if (text::hasPrefix(line, "/")) {
        return line;
    }
    if (location.empty()) {
        return "/" + line;
    }
    // Built by concatenation: GCC 12 at -O2 misreads insert(0, "/") as an
    // overlapping copy and warns.
    std::string base = text::hasPrefix(location, "/") ? location : "/" + location;
    if (!text::hasSuffix(base, "/")) {
        base.push_back('/');
    }
    return base + line;
}

}  // namespace

namespace MacPluginScanner {

std::vector<ReceiptFolderCandidate> discoverFoldersViaPkgutil(
    const HostEnvironment& env, const std::filesystem::path& bundleURL) {
    const auto fileInfo = runTool(env.tools.pkgutil, {"--file-info", env.macPathOf(bundleURL)});
    if (!fileInfo) {
        return {};
    }
    // Only the first package that claims the bundle is read.
    const std::string packageID = firstKeyedLine(*fileInfo, "pkgid:").value_or("");
    if (packageID.empty()) {
        return {};
    }
    const auto files = runTool(env.tools.pkgutil, {"--files", packageID});
    if (!files) {
        return {};
    }
    const std::string location = installLocation(env, packageID);

    // One candidate per top-level folder, however many files lie below it.
    std::map<std::string, std::pair<std::string, std::string_view>> byDestination;
    for (const auto& rawLine : text::splitNonEmpty(*files, '\n')) {
        const std::string line = text::trimmedSpacesAndTabs(rawLine);
        if (line.empty()) {
            continue;
        }
        const std::string absolute = absoluteReceiptPath(line, location);
        for (const auto& row : kReceiptFolderMap) {
            if (!text::hasPrefix(absolute, row.macPrefix)) {
                continue;
            }
            const auto pieces =
                text::splitNonEmpty(std::string_view(absolute).substr(row.macPrefix.size()), '/');
            if (pieces.empty()) {
                continue;
            }
            const std::string& component = pieces.front();
            // "." and ".." would name the library location itself or its parent,
            // never a maker's folder, and ".." would lead the copy out of it.
            if (component == "." || component == ".." || isExcludedFolderName(component)) {
                continue;
            }
            std::string macPath = std::string(row.macPrefix) + component;
            if (!paths::isDirectory(env.resolve(macPath))) {
                continue;
            }
            byDestination[std::string(row.destPrefix) + component] = {std::move(macPath),
                                                                      row.title};
        }
    }

    std::vector<ReceiptFolderCandidate> candidates;
    candidates.reserve(byDestination.size());
    for (auto& [dest, folder] : byDestination) {
        candidates.push_back({std::move(folder.first), dest, std::string(folder.second)});
    }
    return candidates;
}

std::vector<DiscoveredAssetFolder> discoverReceiptAssetsLazily(const HostEnvironment& env,
                                                               const DiscoveredMacPlugin& plugin) {
    // A plug-in from a dropped installer was never installed, so it has no receipt.
    if (plugin.fromInstallerName) {
        return {};
    }
    std::set<std::string> offered;
    for (const auto& folder : plugin.assetFolders) {
        offered.insert(text::lowercased(folder.destinationLibrarySubpath));
    }

    std::vector<DiscoveredAssetFolder> found;
    for (const auto& candidate : discoverFoldersViaPkgutil(env, plugin.bundleURL)) {
        if (offered.contains(text::lowercased(candidate.destSubpath))) {
            continue;
        }
        const std::filesystem::path source = env.resolve(candidate.macPath);
        if (!paths::isDirectory(source)) {
            continue;
        }
        const FolderStatistics stats =
            MacPluginScanner::directoryStats(env, source, kScanFastLimit);
        if (stats.fileCount < 1) {
            continue;
        }
        DiscoveredAssetFolder folder;
        folder.id = "pkgutil|" + source.string() + "->" + candidate.destSubpath;
        folder.title = candidate.title;
        folder.sourceURL = source;
        folder.destinationLibrarySubpath = candidate.destSubpath;
        folder.sizeBytes = stats.bytes;
        folder.fileCount = stats.fileCount;
        folder.fileCountCapped = stats.capped;
        folder.isIncluded = stats.bytes <= kIncludeByDefaultMaxBytes;
        folder.preserveExistingFiles = false;
        found.push_back(std::move(folder));
    }
    return found;
}

}  // namespace MacPluginScanner
}  // namespace tessavox
