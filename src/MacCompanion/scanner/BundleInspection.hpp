#pragma once
// One plug-in bundle on disk becomes one complete plug-in record.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/assets/PresetDirectoryIndex.hpp"
#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox {

struct PluginBundleInspection {
    std::filesystem::path at;
    std::string format;  // "VST3" or "AU"
    std::optional<std::string> fromInstallerName;
    std::vector<DiscoveredAssetFolder> extraAssets;
    bool includePkgutilLookup = false;
    ScanStatsCache* statsCache = nullptr;               // optional
    const PresetDirectoryIndex* presetIndex = nullptr;  // optional
    std::optional<std::filesystem::path> siblingComponentURL;
    const std::map<std::string, std::filesystem::path>* auByNormalizedBundleID = nullptr;
    // Set to the executable's size and modification time where they were read.
    std::optional<PaceScanCache::Stamp>* executableStamp = nullptr;
};

namespace MacPluginScanner {

// Nothing when the bundle has no executable. Never throws.
std::optional<DiscoveredMacPlugin> inspectPluginBundle(const HostEnvironment& env,
                                                       const PluginBundleInspection& request);

std::string normalizeBundleIDForMatching(std::string_view identifier);

}  // namespace MacPluginScanner
}  // namespace tessavox
