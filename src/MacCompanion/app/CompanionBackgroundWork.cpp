/*
 * Binds each member of CompanionBackgroundWork to the scanner or unpacker function that does the
 * work for one HostEnvironment. Each closure holds its own copy of the environment, so the
 * returned object does not depend on the argument's lifetime.
 */
#include "MacCompanion/app/CompanionBackgroundWork.hpp"

#include "MacCompanion/assets/ReceiptAssets.hpp"
#include "MacCompanion/installer/StaleStagingCleanup.hpp"
#include "MacCompanion/scanner/PaceMarkerScan.hpp"

namespace tessavox {

CompanionBackgroundWork CompanionBackgroundWork::forEnvironment(const HostEnvironment& env) {
    CompanionBackgroundWork work;
    work.cleanupStaleStagingDirectories = [env] {
        MacInstallerUnpacker::cleanupStaleStagingDirectories(env);
    };
    work.scanInstalledPlugins = [env] { return MacPluginScanner::scanInstalledPlugins(env); };
    work.scanUnverifiedPluginsForPace = [env](const std::vector<DiscoveredMacPlugin>& plugins,
                                              const Detection& onDetected, StopToken stop) {
        // The token arrives by value and is used last here, so it can be moved on.
        MacPluginScanner::scanUnverifiedPluginsForPace(env, plugins, onDetected, std::move(stop));
    };
    work.unpack = [env](const std::filesystem::path& url, std::filesystem::path* createdStaging) {
        // Exceptions from unpack are not caught here and reach whoever calls the closure.
        return MacInstallerUnpacker::unpack(env, url, createdStaging);
    };
    work.measureCustomFolder = [env](const std::filesystem::path& url) {
        return MacPluginScanner::directoryStats(env, url, kUserFolderFastLimit);
    };
    work.discoverReceiptAssets = [env](const DiscoveredMacPlugin& plugin) {
        return MacPluginScanner::discoverReceiptAssetsLazily(env, plugin);
    };
    return work;
}

}  // namespace tessavox
