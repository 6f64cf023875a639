// The package built straight from the source files against the one built
// through a staging copy: the same entries, and reports that only rise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MacCompanion/package/PackageExport.hpp"
#include "support/CatalogueRecords.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "support/SampleData.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using fixtures::FakeMacLayout;
using fixtures::includedFolder;
using fixtures::pluginAt;
using fixtures::writeFileBytes;

// One line per entry as Python's zipfile reads it: name, Unix mode, size,
// CRC, and the time for files (folders and links are made by the export).
std::string entriesOf(const fs::path& zip) {
    const std::string command =
        "python3 -c 'import sys, zipfile\n"
        "for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):\n"
        "  mode = i.external_attr >> 16\n"
        "  plain = (mode >> 12) == 8 and i.filename != \"manifest.json\"\n"
        "  print(i.filename, oct(mode), i.file_size if plain or (mode >> 12) == 10 else \"\","
        " i.CRC if plain or (mode >> 12) == 10 else \"\", i.date_time if plain else \"\")' '" +
        zip.string() + "'";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return output;
}

PackageExportOptions optionsFor(const FakeMacLayout& layout, std::vector<DiscoveredMacPlugin> plugins,
                                const fs::path& destination) {
    PackageExportOptions options;
    options.plugins = std::move(plugins);
    options.macName = "Studio Mac";
    options.destinationURL = destination;
    options.env = layout.env();
    options.cancelToken = std::make_shared<ExportCancelToken>();
    return options;
}

// Shared, nested and separate folders, a later bundle of the same name, a
// link rewritten into the bundle, skipped and empty entries: both routes
// agree entry by entry.
TEST(PackageExportRoutes, GiveTheSameEntries) {
    FakeMacLayout layout;
    const std::string a = "/Library/Audio/Plug-Ins/VST3/A.vst3";
    const std::string a2 = "/Library/Audio/Plug-Ins/Components/A.vst3";
    layout.writeFile(a + "/Contents/MacOS/A", "first A");
    layout.writeFile(a + "/Contents/Resources/only-first.txt", "gone later");
    layout.writeFile(a2 + "/Contents/MacOS/A", "second A");
    fs::create_directory_symlink("MacOS", layout.path(a2 + "/Contents/Current"));
    layout.writeFile(a2 + "/Contents/.DS_Store", "junk");
    writeFileBytes(layout.path("~/Library/Shared/Samples/s.wav"), fixtures::halfRandomBytes(700000, 3));
    layout.writeFile("~/Library/Shared/both.txt", "from shared");
    layout.makeFolder("~/Library/Shared/Empty");
    layout.writeFile("~/Library/Other/both.txt", "from other, later");
    layout.writeFile("~/Library/Other/Samples/o.wav", "other sample");
    layout.writeFile("~/Library/Own/own.txt", "a place of its own");
    layout.writeFile("~/Library/Nested/o.wav", "nested, replaces other's");
    layout.writeFile("~/Library/Nested/Deeper/n.txt", "nested");

    const auto shared = includedFolder("Shared", layout.path("~/Library/Shared"), "Application Support/V");
    const auto own = includedFolder("Own", layout.path("~/Library/Own"), "Application Support/W");
    const auto other = includedFolder("Other", layout.path("~/Library/Other"), "Application Support/V");
    const auto nested =
        includedFolder("Nested", layout.path("~/Library/Nested"), "Application Support/V/Samples");
    const auto first = pluginAt("A", layout.path(a), {shared, own, other, nested});
    const auto second = pluginAt("A again", layout.path(a2), {shared});

    auto staged = optionsFor(layout, {first, second}, layout.base() / "staged.tessavox");
    staged.viaStagingFolder = true;
    const auto viaStaging = createTessavoxArchiveSync(staged);
    const auto direct = createTessavoxArchiveSync(
        optionsFor(layout, {first, second}, layout.base() / "direct.tessavox"));

    EXPECT_EQ(viaStaging.warnings, direct.warnings);
    const std::string entries = entriesOf(layout.base() / "direct.tessavox");
    EXPECT_EQ(entriesOf(layout.base() / "staged.tessavox"), entries);
    EXPECT_NE(entries.find("Library/Application Support/V/both.txt"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("only-first.txt"), std::string::npos) << entries;
    EXPECT_NE(entries.find("Library/Application Support/V/Samples/Deeper/n.txt"), std::string::npos)
        << entries;
}

// Enough files for the export's plan to leave memory for its scratch file:
// every file arrives, and the package's folder holds nothing else after.
TEST(PackageExportRoutes, ManyFilesLeaveOnlyThePackage) {
    FakeMacLayout layout;
    const std::string bundle = "/Library/Audio/Plug-Ins/VST3/Many.vst3";
    for (int i = 0; i < 9000; ++i) {
        layout.writeFile(bundle + "/Contents/Resources/Presets/preset number " + std::to_string(i) +
                             ".fxp",
                         std::to_string(i));
    }
    const fs::path out = layout.base() / "out";
    fs::create_directories(out);
    const auto result = createTessavoxArchiveSync(
        optionsFor(layout, {pluginAt("Many", layout.path(bundle))}, out / "p.tessavox"));
    EXPECT_TRUE(result.warnings.empty());
    const std::string entries = entriesOf(out / "p.tessavox");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), '\n'), 9000 + 7);
    EXPECT_NE(entries.find("Presets/preset number 8999.fxp 0o100644 4 "), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A file that cannot be read when its turn comes is left out with the
// export's warning; the package is still written.
TEST(PackageExportRoutes, FileThatVanishedIsSkippedWithAWarning) {
    FakeMacLayout layout;
    writeFileBytes(layout.path("/Library/Audio/Plug-Ins/VST3/A.vst3/Contents/big.wav"),
                   fixtures::halfRandomBytes(4u << 20, 1));
    layout.writeFile("/Library/Audio/Plug-Ins/VST3/B.vst3/Contents/b.txt", "b");
    auto options = optionsFor(layout,
                              {pluginAt("A", layout.path("/Library/Audio/Plug-Ins/VST3/A.vst3")),
                               pluginAt("B", layout.path("/Library/Audio/Plug-Ins/VST3/B.vst3"))},
                              layout.base() / "p.tessavox");
    // One thread reads at most a few pieces ahead of the writer, so B's file
    // is not opened yet when A's first entry is written.
    options.compressionThreads = 1;
    const fs::path vanishing = layout.path("/Library/Audio/Plug-Ins/VST3/B.vst3/Contents/b.txt");
    options.onProgress = [&](const PackageExportProgress&) { fs::remove(vanishing); };
    const auto result = createTessavoxArchiveSync(options);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"Skipped 'b.txt' (could not be read)."});
    EXPECT_EQ(entriesOf(layout.base() / "p.tessavox").find("b.txt"), std::string::npos);
}

// Fraction and bytes never go back; the statuses keep their order.
TEST(PackageExportRoutes, ReportsRiseSteadily) {
    FakeMacLayout layout;
    for (int i = 0; i < 3; ++i) {
        writeFileBytes(layout.path("/Library/Audio/Plug-Ins/VST3/P" + std::to_string(i) +
                                   ".vst3/Contents/s.wav"),
                       fixtures::halfRandomBytes(3u << 20, static_cast<unsigned>(i)));
    }
    std::vector<DiscoveredMacPlugin> plugins;
    for (int i = 0; i < 3; ++i) {
        plugins.push_back(pluginAt("P" + std::to_string(i),
                                   layout.path("/Library/Audio/Plug-Ins/VST3/P" + std::to_string(i) + ".vst3")));
    }
    auto options = optionsFor(layout, plugins, layout.base() / "p.tessavox");
    options.estimatedTotalBytes = 4u << 20;  // below the real size
    std::vector<PackageExportProgress> reports;
    options.onProgress = [&](const PackageExportProgress& p) { reports.push_back(p); };
    createTessavoxArchiveSync(options);

    std::vector<std::string> statuses;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (statuses.empty() || statuses.back() != reports[i].status) {
            statuses.push_back(reports[i].status);
        }
        if (i > 0) {
            EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << i;
            EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone) << i;
            EXPECT_GE(reports[i].totalBytes, reports[i - 1].totalBytes) << i;
        }
        EXPECT_LE(reports[i].bytesDone, reports[i].totalBytes) << i;
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"Copying P0\u2026", "Copying P1\u2026", "Copying P2\u2026",
                                                  "Compressing .tessavox package\u2026", "Package ready!"}));
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_EQ(reports.back().bytesDone, 9u << 20);
}

}  // namespace
}  // namespace tessavox
