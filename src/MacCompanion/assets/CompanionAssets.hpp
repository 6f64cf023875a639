#pragma once
// Which folders belong to one plug-in and where each lands in the device's
// library: the vendor rules (a data table, VendorCatalogue), the generic preset
// rules over the preset index, the receipt fallback and the display-name
// fallback. Keeps its working state local: safe on any thread, for several
// plug-ins at once.
#include <filesystem>
#include <string>
#include <vector>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/assets/PresetDirectoryIndex.hpp"
#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

struct CompanionAssetQuery {
    std::string displayName;
    std::string baseName;
    std::string bundleName;
    std::string bundleID;
    std::filesystem::path bundleURL;
    std::vector<std::string> vendorCandidates;
    std::vector<std::string> pluginNameCandidates;
    bool includePkgutilLookup = false;
    ScanStatsCache* statsCache = nullptr;               // optional
    const PresetDirectoryIndex* presetIndex = nullptr;  // optional
};

namespace MacPluginScanner {

// Never fails; folders stand in the order they were found.
std::vector<DiscoveredAssetFolder> discoverCompanionAssets(const HostEnvironment& env,
                                                           const CompanionAssetQuery& query);

}  // namespace MacPluginScanner
}  // namespace tessavox
