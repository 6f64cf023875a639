#pragma once
// The full scan of the plug-ins installed on the Mac of `env`.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox {

struct InstalledScanResult {
    std::vector<DiscoveredMacPlugin> compatible;
    std::vector<DiscoveredMacPlugin> incompatible;
};

// The executables' sizes and modification times as a scan read them, by
// standardized path: the protection search that follows need not read them
// again.
using ExecutableStamps = std::map<std::string, PaceScanCache::Stamp>;

struct FoundBundle {
    std::filesystem::path url;
    std::string format;

    bool operator==(const FoundBundle&) const = default;
};

namespace MacPluginScanner {

// Called after each inspected bundle with (done, total); calls are serialized
// but come from the inspection threads.
using ScanProgressCallback = std::function<void(std::size_t done, std::size_t total)>;

// Blocks until every retained bundle is inspected (in parallel on the
// machine's cores). Never fails.
InstalledScanResult scanInstalledPlugins(const HostEnvironment& env,
                                         const ScanProgressCallback& progress = {},
                                         ExecutableStamps* executableStamps = nullptr);

std::vector<FoundBundle> findPluginBundles(const std::filesystem::path& folder,
                                           std::string_view format, int depth);
// Expects an already lower-cased name.
std::string normalizePluginStem(std::string_view name);

}  // namespace MacPluginScanner
}  // namespace tessavox
