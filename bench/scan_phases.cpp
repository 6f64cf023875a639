// Times the phases of one scan of a Mac layout, to see where a scan spends its
// time.   scan_phases ROOT HOME
#include <chrono>
#include <cstdio>

#include "MacCompanion/assets/PresetDirectoryIndex.hpp"
#include "MacCompanion/scanner/InstalledScan.hpp"
#include "MacCompanion/scanner/PaceMarkerScan.hpp"

using namespace tessavox;
using Clock = std::chrono::steady_clock;

namespace {
double since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: scan_phases ROOT HOME\n", stderr);
        return 2;
    }
    const HostEnvironment env = HostEnvironment::fromProcess().withHome(argv[2]).withSystemRoot(argv[1]);
    auto t0 = Clock::now();
    const auto index = PresetDirectoryIndex::build(env);
    std::printf("preset index:        %8.1f ms\n", since(t0));
    t0 = Clock::now();
    std::size_t bundles = 0;
    for (const char* root : {"/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/Components"}) {
        bundles += MacPluginScanner::findPluginBundles(env.resolve(root), "VST3", 0).size();
    }
    std::printf("bundle walk:         %8.1f ms (%zu)\n", since(t0), bundles);
    t0 = Clock::now();
    const auto result = MacPluginScanner::scanInstalledPlugins(env);
    std::printf("installed scan:      %8.1f ms (%zu + %zu)\n", since(t0), result.compatible.size(),
                result.incompatible.size());
    t0 = Clock::now();
    MacPluginScanner::scanUnverifiedPluginsForPace(env, result.compatible, [](auto&, auto&) {});
    std::printf("protection search:   %8.1f ms\n", since(t0));
    return 0;
}
