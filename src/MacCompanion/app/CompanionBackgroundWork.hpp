#pragma once
// The slow work the view model starts on background threads: the installed
// scan, the protection check, unpacking, folder measuring and receipt look-ups.
// The window uses the system's own (forEnvironment); tests wrap them to decide
// when a result arrives. Every function may be called from any thread and from
// several threads at once.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/installer/InstallerUnpacker.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/StopFlag.hpp"
#include "MacCompanion/scanner/InstalledScan.hpp"

namespace tessavox {

struct CompanionBackgroundWork {
    using Detection = std::function<void(const std::string& pluginID, const std::string& reason)>;

    // Removes staging folders of earlier runs; never fails.
    std::function<void()> cleanupStaleStagingDirectories;
    // Never fails.
    std::function<InstalledScanResult()> scanInstalledPlugins;
    // Blocks until every unverified plug-in is searched or `stop` is requested.
    std::function<void(const std::vector<DiscoveredMacPlugin>&, const Detection&, StopToken)>
        scanUnverifiedPluginsForPace;
    // Throws UnpackError or std::system_error; `createdStaging` as in
    // MacInstallerUnpacker::unpack.
    std::function<UnpackedResult(const std::filesystem::path&,
                                 std::filesystem::path* createdStaging)>
        unpack;
    // Size of a folder the user picked; never fails.
    std::function<FolderStatistics(const std::filesystem::path&)> measureCustomFolder;
    // Never fails; possibly empty.
    std::function<std::vector<DiscoveredAssetFolder>(const DiscoveredMacPlugin&)>
        discoverReceiptAssets;

    static CompanionBackgroundWork forEnvironment(const HostEnvironment& env);
};

}  // namespace tessavox
