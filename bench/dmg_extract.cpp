// Helper of bench/dmg_extract_bench.sh.
//   dmg_extract generate IMAGE SCRATCH   writes a zlib UDIF image of about 200 MB: four large
//                                        half-random samples and 3,000 small preset files
//   dmg_extract extract IMAGE WORKDIR    opens the image as the unpacker does (list, budget,
//                                        extract, sanitize) and prints the volume folder
#include <cstdio>
#include <filesystem>
#include <string>

#include "MacCompanion/installer/DiskImageExtraction.hpp"
#include "support/MachOWriter.hpp"
#include "support/UdifBuilder.hpp"
#include "support/SampleData.hpp"

namespace fs = std::filesystem;
using namespace tessavox;

namespace {

void generate(const fs::path& image, const fs::path& scratch) {
    const fs::path tree = scratch / "Bench Synth";
    for (unsigned i = 0; i < 4; ++i) {
        fixtures::writeFileBytes(tree / "Samples" / ("sample" + std::to_string(i) + ".wav"),
                                 fixtures::halfRandomBytes(42u << 20, i + 1));
    }
    for (unsigned i = 0; i < 3000; ++i) {
        fixtures::writeFileBytes(tree / "Presets" / ("Bank " + std::to_string(i / 100)) /
                                     ("Preset " + std::to_string(i) + ".fxp"),
                                 fixtures::halfRandomBytes(4096 + (i % 7) * 2048, 100 + i));
    }
    // The plug-in on the image, so a whole unpacking finds something.
    fixtures::writeFileBytes(tree / "Bench Synth.vst3/Contents/Info.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleExecutable</key><string>Bench Synth</string></dict></plist>\n");
    fixtures::writeFileBytes(tree / "Bench Synth.vst3/Contents/MacOS/Bench Synth", fixtures::writeThinMachO({}));
    fixtures::UdifOptions options;
    options.layout = fixtures::UdifVolumeLayout::HfsPlus;
    options.volumeName = "Bench Synth";
    fixtures::buildDiskImage(tree, image, options);
    fs::remove_all(tree);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) {
        generate(argv[2], argv[3]);
        return 0;
    }
    if (mode == "extract" && argc == 4) {
        ExtractionBudget budget(fs::path(argv[2]).filename().string());
        const auto volume =
            extractDiskImage(HostEnvironment::fromProcess(), argv[2], argv[3], budget);
        std::puts(volume ? volume->c_str() : "(not opened)");
        return volume ? 0 : 1;
    }
    std::fputs("usage: dmg_extract generate IMAGE SCRATCH | dmg_extract extract IMAGE WORKDIR\n",
               stderr);
    return 2;
}
