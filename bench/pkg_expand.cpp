// Helper of bench/pkg_expand_bench.sh.
//   pkg_expand generate DIR   writes DIR/gzip.pkg and DIR/pbzx.pkg, one component package of
//                             about 200 MB each (four large half-random samples, 3,000 small
//                             presets), and the same payload as DIR/payload.cpio,
//                             payload.cpio.gz (the gzip package's Payload) and payload.cpio.xz
//   pkg_expand expand PKG OUT expands the package as the unpacker does
#include <cstdio>
#include <filesystem>
#include <string>

#include "MacCompanion/installer/ArchiveExtraction.hpp"
#include "support/MachOWriter.hpp"
#include "support/PkgBuilder.hpp"
#include "support/SampleData.hpp"

namespace fs = std::filesystem;
using namespace tessavox;
using fixtures::PayloadEntry;

namespace {

void generate(const fs::path& dir) {
    fixtures::ComponentPackage component;
    component.identifier = "com.example.bench";
    component.installLocation = "/";
    // Packages store the payload as it is; only the small members are gzipped.
    component.xarEncoding = fixtures::XarEncoding::none;
    const std::string root = "./Library/Application Support/Bench Synth/";
    for (unsigned i = 0; i < 4; ++i) {
        component.payload.push_back(PayloadEntry::file(
            root + "Samples/sample" + std::to_string(i) + ".wav", fixtures::halfRandomBytes(42u << 20, i + 1)));
    }
    for (unsigned i = 0; i < 3000; ++i) {
        component.payload.push_back(PayloadEntry::file(root + "Presets/Bank " +
                                                           std::to_string(i / 100) + "/Preset " +
                                                           std::to_string(i) + ".fxp",
                                                       fixtures::halfRandomBytes(4096 + (i % 7) * 2048, 100 + i)));
    }
    // The plug-in the package installs, so a whole unpacking finds something.
    const std::string bundle = "./Library/Audio/Plug-Ins/VST3/Bench Synth.vst3/Contents/";
    component.payload.push_back(PayloadEntry::file(
        bundle + "Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>Bench Synth</string></dict></plist>\n"));
    component.payload.push_back(
        PayloadEntry::file(bundle + "MacOS/Bench Synth", fixtures::writeThinMachO({}), 0755));
    component.encoding = fixtures::PayloadEncoding::gzipCpio;
    fixtures::writeComponentPackage(dir / "gzip.pkg", component);
    fixtures::writeFileBytes(dir / "payload.cpio.gz", fixtures::encodedPayload(component));
    component.encoding = fixtures::PayloadEncoding::pbzx;
    fixtures::writeComponentPackage(dir / "pbzx.pkg", component);
    component.encoding = fixtures::PayloadEncoding::xzCpio;
    fixtures::writeFileBytes(dir / "payload.cpio.xz", fixtures::encodedPayload(component));
    fixtures::writeFileBytes(dir / "payload.cpio", fixtures::cpioArchive(component.payload));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 3) {
        generate(argv[2]);
        return 0;
    }
    if (mode == "expand" && argc == 4) {
        ExtractionBudget budget(fs::path(argv[2]).filename().string());
        return expandInstallerPackage(argv[2], argv[3], budget) ? 0 : 1;
    }
    std::fputs("usage: pkg_expand generate DIR | pkg_expand expand PKG OUT\n", stderr);
    return 2;
}
