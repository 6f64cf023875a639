// Helper of bench/pack_bench.sh.
//   pack_export generate DIR [MB]       writes a Mac layout under DIR: one plug-in bundle and an
//                                       asset folder of about MB megabytes (default 200): large
//                                       half-random samples, a few already-compressed media
//                                       files and 3,000 small presets
//   pack_export generate-big DIR MB     the same layout with one half-random sample of MB megabytes
//   pack_export generate-presets DIR N  the same layout with N small presets (1 to 4 KiB)
//   pack_export export DIR OUT [THREADS] exports that selection to the package OUT, as the
//                                       package export does; THREADS compressing threads
//                                       (default: one per core)
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "MacCompanion/package/PackageExport.hpp"
#include "support/MachOWriter.hpp"
#include "support/SampleData.hpp"

namespace fs = std::filesystem;
using namespace tessavox;

namespace {

constexpr const char* kBundle = "root/Library/Audio/Plug-Ins/VST3/Bench Synth.vst3";
constexpr const char* kAssets = "home/Library/Application Support/Bench/Library";

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

void writeBundle(const fs::path& dir) {
    fixtures::writeFileBytes(dir / kBundle / "Contents/MacOS/Bench Synth",
                             fixtures::writeThinMachO({}));
    fixtures::writeFileBytes(dir / kBundle / "Contents/Resources/skin.png", noise(2u << 20, 1));
}

void generateBig(const fs::path& dir, std::size_t megabytes) {
    writeBundle(dir);
    // Written in blocks so generating 2 GB does not need 2 GB of memory.
    const fs::path file = dir / kAssets / "Samples/one huge sample.wav";
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    for (std::size_t i = 0; i < megabytes; ++i) {
        const std::string block = fixtures::halfRandomBytes(1u << 20, static_cast<unsigned>(i));
        std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
}

void generatePresets(const fs::path& dir, std::size_t count) {
    writeBundle(dir);
    for (std::size_t i = 0; i < count; ++i) {
        fixtures::writeFileBytes(dir / kAssets / "Presets" / ("Bank " + std::to_string(i / 500)) /
                                     ("Preset " + std::to_string(i) + ".fxp"),
                                 fixtures::halfRandomBytes(1024 + (i * 37) % 3072,
                                                           static_cast<unsigned>(i)));
    }
}

void generate(const fs::path& dir, std::size_t megabytes) {
    writeBundle(dir);
    const fs::path assets = dir / kAssets;
    // 5 % already-compressed media, 5 % presets, the rest samples.
    const std::size_t total = megabytes << 20;
    for (unsigned i = 0; i < 4; ++i) {
        fixtures::writeFileBytes(assets / "Loops" / ("loop" + std::to_string(i) + ".flac"),
                                 noise(total / 80, 10 + i));
    }
    for (unsigned i = 0; i < 3000; ++i) {
        fixtures::writeFileBytes(assets / "Presets" / ("Bank " + std::to_string(i / 100)) /
                                     ("Preset " + std::to_string(i) + ".fxp"),
                                 fixtures::halfRandomBytes(total / 20 / 3000, 100 + i));
    }
    const std::size_t samples = total * 9 / 10;
    const std::size_t sampleSize = 42u << 20;
    for (unsigned i = 0; i * sampleSize < samples; ++i) {
        fixtures::writeFileBytes(assets / "Samples" / ("sample" + std::to_string(i) + ".wav"),
                                 fixtures::halfRandomBytes(sampleSize, i + 1));
    }
}

int exportPackage(const fs::path& dir, const fs::path& out, unsigned threads) {
    HostEnvironment env = HostEnvironment::fromProcess().withSystemRoot(dir / "root");
    env = env.withHome(dir / "home");
    DiscoveredMacPlugin plugin;
    plugin.displayName = "Bench Synth";
    plugin.bundleName = "Bench Synth.vst3";
    plugin.bundleURL = dir / kBundle;
    DiscoveredAssetFolder folder;
    folder.title = "Library";
    folder.sourceURL = dir / kAssets;
    folder.destinationLibrarySubpath = "Application Support/Bench/Library";
    folder.isIncluded = true;
    plugin.assetFolders.push_back(folder);

    PackageExportOptions options;
    options.plugins = {plugin};
    options.macName = "Bench";
    options.destinationURL = out;
    options.env = env;
    options.compressionThreads = threads;
    const auto result = createTessavoxArchiveSync(options);
    for (const auto& warning : result.warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && (argc == 3 || argc == 4)) {
        generate(argv[2], argc == 4 ? std::stoul(argv[3]) : 200);
        return 0;
    }
    if (mode == "generate-big" && argc == 4) {
        generateBig(argv[2], std::stoul(argv[3]));
        return 0;
    }
    if (mode == "generate-presets" && argc == 4) {
        generatePresets(argv[2], std::stoul(argv[3]));
        return 0;
    }
    if (mode == "export" && (argc == 4 || argc == 5)) {
        return exportPackage(argv[2], argv[3],
                             argc == 5 ? static_cast<unsigned>(std::stoul(argv[4])) : 0);
    }
    std::fprintf(stderr,
                 "usage: pack_export generate DIR [MB] | generate-big DIR MB | "
                 "generate-presets DIR COUNT | export DIR OUT [THREADS]\n");
    return 2;
}
