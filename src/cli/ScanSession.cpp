/*
 * Produces the plug-in lists in two stages, the installed scan and then the protection search,
 * reporting progress for both. Executable stamps collected by the first stage are passed on to the
 * second.
 */
#include "cli/ScanSession.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/catalogue/PluginLists.hpp"
#include "MacCompanion/installer/StaleStagingCleanup.hpp"
#include "MacCompanion/scanner/PaceMarkerScan.hpp"

namespace tessavox::cli {

InstalledScanResult scanLikeTheWindow(const HostEnvironment& env, Progress& progress) {
    MacInstallerUnpacker::cleanupStaleStagingDirectories(env);
    ExecutableStamps stamps;
    InstalledScanResult result = MacPluginScanner::scanInstalledPlugins(
        env, [&](std::size_t done, std::size_t total) { progress.update("Scanning plug-ins", done, total); },
        &stamps);

    // Guards detections, since the callback may be run by more than one thread.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> detections;
    progress.update("Checking copy protection", 0, 1);
    MacPluginScanner::scanUnverifiedPluginsForPace(
        env, result.compatible, [&](const std::string& id, const std::string& reason) {
            std::lock_guard<std::mutex> g(lock);
            detections.emplace_back(id, reason);
        },
        {}, &stamps);
    progress.finish();
    // Applied only after the search has returned, because moving records earlier would change
    // result.compatible while it is being searched.
    for (const auto& [id, reason] : detections) {
        markPluginIncompatible(result.compatible, result.incompatible, id, reason);
    }
    return result;
}

}  // namespace tessavox::cli
