#pragma once
// The thorough protection test: whole executables searched for markers in the
// background, at most four at a time, on memory-mapped data.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/StopFlag.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox {

inline constexpr int kMaxConcurrentPaceScans = 4;

namespace MacPluginScanner {

bool scanExecutableMappedForPace(const std::filesystem::path& url);

// Blocks until done. `onDetected(pluginID, reason)` may be called from several
// threads at once. Once `stop` is requested no further search starts; the ones
// running finish and are reported.
// `knownStamps`: executables' sizes and modification times just read (by
// standardized path), so that their cached answers are looked up without
// reading them again.
void scanUnverifiedPluginsForPace(
    const HostEnvironment& env, const std::vector<DiscoveredMacPlugin>& plugins,
    const std::function<void(const std::string& pluginID, const std::string& reason)>& onDetected,
    StopToken stop = {}, const std::map<std::string, PaceScanCache::Stamp>* knownStamps = nullptr);

}  // namespace MacPluginScanner
}  // namespace tessavox
