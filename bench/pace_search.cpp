// Helper of bench/pace_search_bench.sh.
//   pace_search generate DIR COUNT MIB   writes COUNT executables of about MIB MiB each
//   pace_search scan FILE...             searches every file for the markers, one after another
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "MacCompanion/scanner/PaceMarkerScan.hpp"
#include "support/MachOWriter.hpp"

namespace fs = std::filesystem;
using namespace tessavox;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 5) {
        const fs::path dir = argv[2];
        const int count = std::atoi(argv[3]);
        const std::uint64_t mib = std::strtoull(argv[4], nullptr, 10);
        for (int i = 0; i < count; ++i) {
            fixtures::MachOSection code;
            code.size = mib * 1024 * 1024 / 2;
            fixtures::MachOSlice arm;
            arm.sections = {code};
            fixtures::MachOSlice intel = arm;
            intel.cpuType = fixtures::kCpuTypeX86_64;
            // One executable in eight carries a marker near its end, as a
            // wrapped plug-in does.
            if (i % 8 == 7) {
                arm.trailingData = "libpace.dylib";
            }
            fixtures::writeFileBytes(dir / ("exe" + std::to_string(i)),
                                     fixtures::writeFatMachO({intel, arm}, fixtures::FatHeaderKind::fat32BigEndian,
                                                             static_cast<std::uint64_t>(i + 1)));
        }
        return 0;
    }
    if (mode == "scan" && argc > 2) {
        int found = 0;
        for (int i = 2; i < argc; ++i) {
            found += MacPluginScanner::scanExecutableMappedForPace(argv[i]) ? 1 : 0;
        }
        std::printf("%d\n", found);
        return 0;
    }
    std::fputs("usage: pace_search generate DIR COUNT MIB | pace_search scan FILE...\n", stderr);
    return 2;
}
