/*
 * Runs whole exports through createTessavoxArchiveSync over a fake Mac folder tree and checks the
 * package, the reports and what stays on disk afterwards. A test writes its sources into the
 * layout, describes them with pluginAt and includedFolder, and hands them over through
 * exportOptions. The finished package is read back by the unzip command and by
 * PackageManifest::decode, so unzip has to be on the path. Reports reach the tests through the
 * onProgress callback, which also serves to cancel an export from inside. Parameterised tests
 * repeat one scenario for several estimates, cancel points, full disks and unusable destinations.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "MacCompanion/package/PackageExport.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "support/CatalogueRecords.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/SmallFileSystem.hpp"
#include "support/SampleData.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using fixtures::FakeMacLayout;
using fixtures::readFileBytes;
using fixtures::SmallFileSystem;
using fixtures::TemporaryFolder;
using fixtures::writeFileBytes;

// Stdout of a shell command; fails the test when it exits non-zero.
std::string outputOf(const std::string& command) {
    std::string output;
    // popen starts a shell, so the command is parsed by it and paths have to be quoted by the
    // caller. Only stdout is captured; what the command writes to stderr goes to the test's own.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "could not run " << command;
        return output;
    }
    char buffer[4096];
    // Reads until fread returns 0, since output longer than the buffer arrives in several pieces,
    // each of them n bytes long and not zero-terminated.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // pclose waits for the command and returns its exit status. The failure is not fatal, so the
    // caller still gets whatever was printed.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// Inside single quotes the shell leaves spaces, dollar signs and backslashes alone. The path must
// not hold a single quote itself, as that would end the quoting.
std::string shellQuoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A newline at the end adds no empty last element: "a\nb\n" gives two lines, and empty text gives
// none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Entry names as an independent reader (Info-ZIP) lists them.
std::set<std::string> entryNames(const fs::path& zip) {
    // The -Z1 form prints one bare name per line, so names with spaces need no parsing. Folders
    // are listed with a trailing slash, and the set drops order and repeats.
    const auto names = lines(outputOf("unzip -Z1 " + shellQuoted(zip)));
    return {names.begin(), names.end()};
}

// Compression method per entry name ("stor", "defN", "defF", ...).
std::map<std::string, std::string> entryMethods(const fs::path& zip) {
    std::map<std::string, std::string> methods;
    for (const auto& line : lines(outputOf("unzip -Z -l " + shellQuoted(zip)))) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string f; in >> f;) {
            fields.push_back(f);
        }
        // mode version os size attr csize method date time name...
        if (fields.size() >= 10 &&
            (fields[0][0] == '-' || fields[0][0] == 'd' || fields[0][0] == 'l')) {
            // A name may hold spaces and so spread over several fields; it is therefore cut from
            // the raw line. The search starts behind the time column, so that an earlier column
            // containing the name's first word is not taken for it.
            const auto at = line.find(fields[9], line.find(fields[8]) + fields[8].size());
            methods[line.substr(at)] = fields[6];
        }
    }
    return methods;
}

// The target folder should be new: unzip asks before it overwrites a file, and nobody answers
// here. A non-zero exit of unzip fails the test inside outputOf.
fs::path unzipped(const fs::path& zip, const fs::path& into) {
    outputOf("unzip -q " + shellQuoted(zip) + " -d " + shellQuoted(into));
    return into;
}

using fixtures::includedFolder;
using fixtures::pluginAt;

// Keeps every report of one export in the order of arrival. The callback writes into it through a
// pointer or a reference, so it has to outlive the export.
struct Recorded {
    std::vector<PackageExportProgress> reports;
    [[nodiscard]] std::vector<std::string> statuses() const {
        std::vector<std::string> result;
        for (const auto& r : reports) {
            // Only neighbouring repeats are merged. A status that came back after another one
            // would be listed twice, which is how a wrong order shows up in the comparison.
            if (result.empty() || result.back() != r.status) {
                result.push_back(r.status);
            }
        }
        return result;
    }
    // Returns a reference into reports, valid until another report is added, so call it once the
    // export is over. A missing status throws, which fails the test at that point rather than
    // comparing against an empty report.
    [[nodiscard]] const PackageExportProgress& first(const std::string& status) const {
        for (const auto& r : reports) {
            if (r.status == status) {
                return r;
            }
        }
        throw std::runtime_error("no report " + status);
    }
};

// Builds the options shared by the tests, with a fresh cancel token for each export. With a null
// recorded, onProgress stays unset; otherwise the lambda keeps the bare pointer.
PackageExportOptions exportOptions(const FakeMacLayout& layout,
                                   std::vector<DiscoveredMacPlugin> plugins,
                                   const fs::path& destination, Recorded* recorded = nullptr) {
    PackageExportOptions options;
    options.plugins = std::move(plugins);
    options.macName = "Studio Mac";
    options.destinationURL = destination;
    options.env = layout.env();
    options.cancelToken = std::make_shared<ExportCancelToken>();
    if (recorded != nullptr) {
        options.onProgress = [recorded](const PackageExportProgress& p) {
            recorded->reports.push_back(p);
        };
    }
    return options;
}

// Recognises a staging folder by the start of its name, because the rest differs from export to
// export. It looks only directly inside the layout's temporary folder.
bool hasStagingFolder(const FakeMacLayout& layout) {
    for (const auto& e : fs::directory_iterator(layout.env().temporaryDirectory)) {
        if (e.path().filename().string().starts_with("TessavoxPkg-")) {
            return true;
        }
    }
    return false;
}

// Names of the regular files directly in `folder`.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        // symlink_status does not follow links, so a link to a regular file is not counted, and
        // neither are the layout's folders.
        if (e.symlink_status().type() == fs::file_type::regular) {
            names.insert(e.path().filename().string());
        }
    }
    return names;
}

// A path as the Mac would see it; layout.path turns it into the place on disk. Tests that write
// nothing below it export a plug-in whose bundle does not exist.
constexpr const char* kBundle = "/Library/Audio/Plug-Ins/VST3/Foo.vst3";

// Follows one package from the source tree to the unpacked copy: names, compression methods, link
// targets, contents, manifest and reports. The tree mixes entries that must arrive with ones that
// must be left out.
TEST(PackageExport, RoundTripKeepsTreeLinksAndManifest) {
    FakeMacLayout layout;
    layout.writeFile(std::string(kBundle) + "/Contents/MacOS/Foo", "binary");
    layout.writeFile(std::string(kBundle) + "/Contents/Resources/logo.PNG", "png-bytes");
    layout.writeFile(std::string(kBundle) + "/Contents/Resources/Pr\u00e9sets \u2014 \u00fc.txt",
                     "u");
    // The two junk files are left out silently: they are missing from the expected names, and the
    // only warning is the one for the link 'Outside'.
    layout.writeFile(std::string(kBundle) + "/Contents/.DS_Store", "junk");
    layout.writeFile(std::string(kBundle) + "/Contents/._Foo", "junk");
    // The first link stays inside the bundle and must come back with its relative target. The
    // second has an absolute target outside the tree and is dropped with a warning.
    fs::create_directory_symlink("MacOS", layout.path(std::string(kBundle) + "/Contents/Current"));
    fs::create_symlink("/etc/passwd", layout.path(std::string(kBundle) + "/Contents/Outside"));
    const auto wav = fixtures::halfRandomBytes(3u << 20, 7);
    writeFileBytes(layout.path("~/Library/Vendor/Presets/Pads/a.wav"), wav);
    layout.makeFolder("~/Library/Vendor/Presets/Empty");

    auto foo = pluginAt("Foo", layout.path(kBundle),
                        {includedFolder("Factory", layout.path("~/Library/Vendor/Presets"),
                                        "Application Support/Vendor/Presets")});
    foo.category = MacPluginCategory::instrument;
    foo.vendorName = "Vendor";
    // The sizes are deliberately unlike the files on disk. The manifest must show 100 + 50 = 150,
    // which proves that it takes the plug-in's recorded sizes and does not count the bytes copied.
    foo.bundleSizeBytes = 100;
    foo.assetFolders[0].sizeBytes = 50;
    foo.assetFolders[0].fileCount = 1;
    auto bar = pluginAt("Bar", layout.path("/Library/Audio/Plug-Ins/Components/Gone.component"));

    const fs::path destination = layout.base() / "out" / "Foo.tessavox";
    fs::create_directories(destination.parent_path());
    Recorded recorded;
    // Now, in seconds since the reference date the manifest counts from, hence the offset
    // subtracted from the Unix time. It is taken before the export so that createdAt cannot be
    // much earlier.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        TessavoxTransferProtocol::kReferenceDateOffsetSeconds;
    const auto result =
        createTessavoxArchiveSync(exportOptions(layout, {foo, bar}, destination, &recorded));

    EXPECT_EQ(result.url, destination);
    EXPECT_EQ(result.warnings, std::vector<std::string>{
                                   "Skipped shortcut 'Outside' pointing outside macOS Library."});
    EXPECT_FALSE(hasStagingFolder(layout));
    // The complete list, so an extra entry fails as well as a missing one. Each parent folder has
    // an entry of its own, the empty folder is kept, and the link 'Current' has no trailing slash
    // because it is not stored as a folder.
    const std::set<std::string> expected = {
        "Library/",
        "Library/Application Support/",
        "Library/Application Support/Vendor/",
        "Library/Application Support/Vendor/Presets/",
        "Library/Application Support/Vendor/Presets/Empty/",
        "Library/Application Support/Vendor/Presets/Pads/",
        "Library/Application Support/Vendor/Presets/Pads/a.wav",
        "Plugins/",
        "Plugins/Foo.vst3/",
        "Plugins/Foo.vst3/Contents/",
        "Plugins/Foo.vst3/Contents/Current",
        "Plugins/Foo.vst3/Contents/MacOS/",
        "Plugins/Foo.vst3/Contents/MacOS/Foo",
        "Plugins/Foo.vst3/Contents/Resources/",
        "Plugins/Foo.vst3/Contents/Resources/logo.PNG",
        "Plugins/Foo.vst3/Contents/Resources/Pr\u00e9sets \u2014 \u00fc.txt",
        "manifest.json"};
    EXPECT_EQ(entryNames(destination), expected);
    const auto methods = entryMethods(destination);
    // The two checks cover both methods in one package: the image is stored, the 3 MiB sample
    // deflated. The prefix "def" accepts any deflate level that unzip names.
    EXPECT_EQ(methods.at("Plugins/Foo.vst3/Contents/Resources/logo.PNG"), "stor");
    EXPECT_TRUE(
        methods.at("Library/Application Support/Vendor/Presets/Pads/a.wav").starts_with("def"));

    const auto tree = unzipped(destination, layout.base() / "unzipped");
    EXPECT_EQ(fs::read_symlink(tree / "Plugins/Foo.vst3/Contents/Current"), "MacOS");
    EXPECT_EQ(readFileBytes(tree / "Plugins/Foo.vst3/Contents/MacOS/Foo"), "binary");
    EXPECT_EQ(readFileBytes(tree / "Library/Application Support/Vendor/Presets/Pads/a.wav"), wav);

    const auto manifest =
        TessavoxTransferProtocol::PackageManifest::decode(readFileBytes(tree / "manifest.json"));
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.sourceMacName, "Studio Mac");
    // A second of slack below allows for a stored time coarser than this clock: with before at
    // 1000.7, a createdAt of 1000 still passes. The minute above allows for a slow run.
    EXPECT_GE(manifest.createdAt, before - 1);
    EXPECT_LE(manifest.createdAt, before + 60);
    // ASSERT rather than EXPECT, because the next checks index into plugins and must not run on a
    // shorter list.
    ASSERT_EQ(manifest.plugins.size(), 2u);
    EXPECT_EQ(manifest.plugins[0], (TessavoxTransferProtocol::PackagePluginEntry{
                                       "Foo", "Foo.vst3", true, "instrument", "Vendor", 1, 150}));
    // A bundle gone from the disk is listed but has no folder.
    EXPECT_EQ(manifest.plugins[1], (TessavoxTransferProtocol::PackagePluginEntry{
                                       "Bar", "Gone.component", {}, {}, {}, 0, 0}));

    // An included folder gets a status of its own after its plug-in's, and the missing bundle is
    // still announced although nothing is copied for it.
    EXPECT_EQ(recorded.statuses(),
              (std::vector<std::string>{"Copying Foo\u2026", "Copying Foo \u2014 Factory\u2026",
                                        "Copying Bar\u2026", "Compressing .tessavox package\u2026",
                                        "Package ready!"}));
    const auto& last = recorded.reports.back();
    EXPECT_EQ(last.fraction, 1.0);
    // "binary", "png-bytes" and "u" give 16 bytes, plus 3,145,728 for the sample: 3,145,744. Junk,
    // links and the manifest do not count.
    const std::uint64_t copied = 6 + 9 + 1 + wav.size();
    EXPECT_EQ(last.bytesDone, copied);
    for (const auto& r : recorded.reports) {
        if (r.status != "Package ready!") {
            // Until the package is ready the fraction stays at or below 0.97, so a full bar is
            // never shown early. The tiny addition absorbs rounding of doubles.
            EXPECT_LE(r.fraction, 0.97 + 1e-9);
        }
    }
}

// Fractions and byte counts while copying and from compression on, for an
// estimate of 0, one below and one above the 16 bytes copied.
struct EstimateCase {
    std::uint64_t estimate;
    // While copying, the fraction is 0.65 times the share of the estimate done. A has 10 bytes, so
    // an estimate of 40 gives 0.65 * 10 / 40 = 0.1625, while estimates of 0 and 5 are already used
    // up and give the full 0.65.
    double secondStartFraction;
    // Bytes done are held to the estimate while copying: after 10 bytes, an estimate of 5 reports
    // 5 and an estimate of 0 reports 0.
    std::uint64_t secondStartDone;
    // From compression on, the total is the larger of the estimate and the 16 bytes really copied:
    // 16, 16 and 40 for the three cases.
    std::uint64_t compressingTotal;
};

class PackageExportEstimate : public testing::TestWithParam<EstimateCase> {};

TEST_P(PackageExportEstimate, ReportsFollowTheEstimate) {
    const auto& c = GetParam();
    FakeMacLayout layout;
    layout.writeFile("/Library/Audio/Plug-Ins/VST3/A.vst3/Contents/a", "0123456789");
    layout.writeFile("/Library/Audio/Plug-Ins/VST3/B.vst3/Contents/b", "012345");
    auto options =
        exportOptions(layout,
                      {pluginAt("A", layout.path("/Library/Audio/Plug-Ins/VST3/A.vst3")),
                       pluginAt("B", layout.path("/Library/Audio/Plug-Ins/VST3/B.vst3"))},
                      layout.base() / "p.tessavox");
    options.estimatedTotalBytes = c.estimate;
    // The copying and compressing shares of the staging route.
    options.viaStagingFolder = true;
    Recorded recorded;
    options.onProgress = [&](const PackageExportProgress& p) { recorded.reports.push_back(p); };
    createTessavoxArchiveSync(options);

    const auto& firstStart = recorded.first("Copying A\u2026");
    EXPECT_EQ(firstStart.fraction, 0.0);
    EXPECT_EQ(firstStart.bytesDone, 0u);
    EXPECT_EQ(firstStart.totalBytes, c.estimate);
    const auto& secondStart = recorded.first("Copying B\u2026");
    EXPECT_DOUBLE_EQ(secondStart.fraction, c.secondStartFraction);
    EXPECT_EQ(secondStart.bytesDone, c.secondStartDone);
    EXPECT_EQ(secondStart.totalBytes, c.estimate);
    const auto& compressing = recorded.first("Compressing .tessavox package\u2026");
    // Copying ends at 0.65 at most, so the step to 0.66 marks the change of phase whatever the
    // estimate was. From here bytesDone is the true count, no longer held to the estimate.
    EXPECT_EQ(compressing.fraction, 0.66);
    EXPECT_EQ(compressing.bytesDone, 16u);
    EXPECT_EQ(compressing.totalBytes, c.compressingTotal);
    EXPECT_EQ(recorded.reports.back().totalBytes, c.compressingTotal);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageExportEstimate,
                         testing::Values(EstimateCase{0, 0.65, 0, 16}, EstimateCase{5, 0.65, 5, 16},
                                         EstimateCase{40, 0.65 * 10 / 40, 10, 40}),
                         [](const auto& p) {
                             // The estimate keeps the names apart, as GoogleTest requires:
                             // estimate0, estimate5 and estimate40. Two cases with the same
                             // estimate would clash.
                             return "estimate" + std::to_string(p.param.estimate);
                         });

// Contrasts two rules for sources that meet at one destination: a later bundle replaces the
// earlier one as a whole, while included folders are merged file by file.
TEST(PackageExport, MergesSharedFoldersAndKeepsTheLaterBundleOfOneName) {
    FakeMacLayout layout;
    layout.writeFile("/Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/first-only", "1");
    layout.writeFile("/Library/Audio/Plug-Ins/Components/Foo.vst3/Contents/second-only", "2");
    layout.writeFile("~/Music/Shared/shared.txt", "shared!");
    layout.writeFile("/Library/Vendor/A/both.txt", "from A");
    layout.writeFile("/Library/Vendor/A/a-only.txt", "a");
    layout.writeFile("/Library/Vendor/B/both.txt", "from B");
    layout.writeFile("/Library/Vendor/B/b-only.txt", "b");

    const auto shared = includedFolder("Shared", layout.path("~/Music/Shared"), "Vendor/Shared");
    // One folder with two sources for the same destination. B comes after A, so its both.txt wins,
    // and the files that only one of them has are both kept.
    const auto merged =
        includedFolder("Content", layout.path("/Library/Vendor/A"), "Vendor/Content",
                       {{layout.path("/Library/Vendor/B"), "Vendor/Content"}});
    auto first = pluginAt("First", layout.path("/Library/Audio/Plug-Ins/VST3/Foo.vst3"), {shared});
    auto second = pluginAt("Second", layout.path("/Library/Audio/Plug-Ins/Components/Foo.vst3"),
                           {shared, merged});
    const fs::path destination = layout.base() / "p.tessavox";
    Recorded recorded;
    createTessavoxArchiveSync(exportOptions(layout, {first, second}, destination, &recorded));

    const auto tree = unzipped(destination, layout.base() / "unzipped");
    // The file only the first bundle had must be gone. If the bundles were merged, the package
    // would hold a mixture that matches neither.
    EXPECT_FALSE(fs::exists(tree / "Plugins/Foo.vst3/Contents/first-only"));
    EXPECT_EQ(readFileBytes(tree / "Plugins/Foo.vst3/Contents/second-only"), "2");
    EXPECT_EQ(readFileBytes(tree / "Library/Vendor/Shared/shared.txt"), "shared!");
    EXPECT_EQ(readFileBytes(tree / "Library/Vendor/Content/both.txt"), "from B");
    EXPECT_EQ(readFileBytes(tree / "Library/Vendor/Content/a-only.txt"), "a");
    EXPECT_EQ(readFileBytes(tree / "Library/Vendor/Content/b-only.txt"), "b");
    const auto manifest =
        TessavoxTransferProtocol::PackageManifest::decode(readFileBytes(tree / "manifest.json"));
    // Both plug-ins stay in the manifest, in the order given, even though they share the one
    // bundle folder that is left.
    ASSERT_EQ(manifest.plugins.size(), 2u);
    EXPECT_EQ(manifest.plugins[0].displayName, "First");
    EXPECT_EQ(manifest.plugins[1].displayName, "Second");
    // The bytes the package holds: the later bundle, the shared folder once
    // and the merged content, 1 + 7 + 6 + 1 + 1 (a replaced file is never read).
    EXPECT_EQ(recorded.reports.back().bytesDone, 16u);
}

// Cancelling from a report, at a point the worker reaches deterministically.
struct CancelCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Chooses the trigger: true cancels at the first report above 0.66, false at the first report
    // that announces plug-in B.
    bool whileCompressing;
    std::set<std::string> namesLeft;  // beside the plug-in folders of the layout
};

class PackageExportCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(PackageExportCancel, LeavesNoPackageAndNoStagingFolder) {
    const auto& c = GetParam();
    FakeMacLayout layout;
    layout.writeFile("/Library/Audio/Plug-Ins/VST3/A.vst3/Contents/a", "a");
    writeFileBytes(layout.path("/Library/Audio/Plug-Ins/VST3/B.vst3/Contents/big.wav"),
                   fixtures::halfRandomBytes(8u << 20, 3));
    const fs::path destination = layout.base() / "p.tessavox";
    // An older package already stands at the destination, so the test can tell an untouched file
    // from one that was emptied, replaced or deleted.
    writeFileBytes(destination, "an older package");
    auto options =
        exportOptions(layout,
                      {pluginAt("A", layout.path("/Library/Audio/Plug-Ins/VST3/A.vst3")),
                       pluginAt("B", layout.path("/Library/Audio/Plug-Ins/VST3/B.vst3"))},
                      destination);
    std::vector<PackageExportProgress> after;
    // The lambda holds its own reference to the token, and the other captures are locals that
    // outlive the export. Any report that arrives after the cancel lands in after, which must stay
    // empty.
    options.onProgress = [&, token = options.cancelToken](const PackageExportProgress& p) {
        if (token->isCancelled()) {
            after.push_back(p);
        } else if (c.whileCompressing ? p.fraction > 0.66 : p.status == "Copying B\u2026") {
            token->cancel();
        }
    };
    // Also fails if the trigger is never met, since the export would then finish normally.
    EXPECT_THROW(createTessavoxArchiveSync(options), ExportCancelled);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(after.empty()) << after.front().status;
    EXPECT_FALSE(hasStagingFolder(layout));
    EXPECT_EQ(readFileBytes(destination), "an older package");
    // The exact set of names catches a leftover temporary file under any name.
    EXPECT_EQ(namesIn(layout.base()), c.namesLeft);
}

// Whenever it is cancelled, the package that was there stays as it was and
// no partial package is left beside it.
INSTANTIATE_TEST_SUITE_P(Cases, PackageExportCancel,
                         testing::Values(CancelCase{"copying", false, {"p.tessavox"}},
                                         CancelCase{"compressing", true, {"p.tessavox"}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PackageExport, FileThatCannotBeCopiedIsSkippedWithAWarning) {
    FakeMacLayout layout;
    // The staged copy's path exceeds the system's path limit while the
    // source's does not: the one copy failure that holds even for root.
    // The folder of the staged copy stays just below the limit of 4,096.
    const std::size_t staging = layout.env().temporaryDirectory.string().size() +
                                std::string("/TessavoxPkg-").size() + 36 +
                                std::string("/Library/").size();
    std::string subpath = "Vendor";
    // Each round adds a slash and at most 200 characters, keeping every part below the usual limit
    // of 255 for one name. The folder ends at 4,000 or 4,001 characters: "/ok.txt" still fits
    // under 4,096, but a slash and the 240-character name reach about 4,241.
    while (staging + subpath.size() < 4000) {
        subpath +=
            "/" + std::string(std::min<std::size_t>(200, 4000 - staging - subpath.size()), 'x');
    }
    const std::string name(240, 'n');
    layout.writeFile("~/Library/Samples/" + name, "unreachable");
    layout.writeFile("~/Library/Samples/ok.txt", "fine");
    const auto p = pluginAt("Foo", layout.path(kBundle),
                            {includedFolder("Samples", layout.path("~/Library/Samples"), subpath)});
    const fs::path destination = layout.base() / "p.tessavox";
    auto options = exportOptions(layout, {p}, destination);
    // The limit is met only by a staged copy, so the test needs this route.
    options.viaStagingFolder = true;
    const auto result = createTessavoxArchiveSync(options);

    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Skipped '" + name + "' (could not be read)."});
    EXPECT_TRUE(entryNames(destination).contains("Library/" + subpath + "/ok.txt"));
    EXPECT_FALSE(hasStagingFolder(layout));
}

// An included folder whose subpath climbs out is not copied at all, neither into the package nor
// to the place the path leads to.
TEST(PackageExport, AssetDestinationLeavingTheStagingFolderIsNotCopied) {
    FakeMacLayout layout;
    layout.writeFile("~/Library/Samples/s.wav", "s");
    const auto p =
        pluginAt("Foo", layout.path(kBundle),
                 {includedFolder("Samples", layout.path("~/Library/Samples"), "../../escaped")});
    const fs::path destination = layout.base() / "p.tessavox";
    createTessavoxArchiveSync(exportOptions(layout, {p}, destination));
    // Library/ and Plugins/ are present even when nothing goes into them; the bundle itself was
    // never written to the layout.
    EXPECT_EQ(entryNames(destination),
              (std::set<std::string>{"Library/", "Plugins/", "manifest.json"}));
    // Two steps up from the staging folder's Library is the temporary folder, so this is where the
    // copy would have landed.
    EXPECT_FALSE(fs::exists(layout.env().temporaryDirectory / "escaped"));
}

struct FullDiskCase {
    const char* name;
    bool stagingOnSmallDisk;  // else the package is written there
};

class PackageExportFullDisk : public testing::TestWithParam<FullDiskCase> {};

// Fills the disk in one of two places and expects a different error for each: the plain system
// error when staging fails, a PackageExportError when the package cannot be written.
TEST_P(PackageExportFullDisk, EndsTheExportWithTheSystemsError) {
    FakeMacLayout layout;
    const fs::path small = layout.base() / "small";
    // A file system the staging folder or the package does not fit.
    SmallFileSystem disk(small, "2m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.reason();
    }
    // Random bytes: deflate cannot shrink them below the 2 MiB.
    std::mt19937 gen(9);
    // 3 MiB against a 2 MiB disk. The fixed seed gives the same bytes on each run.
    std::string noise(3u << 20, '\0');
    for (auto& ch : noise) {
        ch = static_cast<char>(gen() & 0xFF);
    }
    writeFileBytes(layout.path(std::string(kBundle) + "/Contents/noise.bin"), noise);
    auto options = exportOptions(layout, {pluginAt("Foo", layout.path(kBundle))},
                                 layout.base() / "p.tessavox");
    if (GetParam().stagingOnSmallDisk) {
        options.viaStagingFolder = true;
        options.env.temporaryDirectory = small;
        // ADD_FAILURE does not throw, so the catch below cannot swallow it. An exception of
        // another type leaves the test and fails it.
        try {
            createTessavoxArchiveSync(options);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
            EXPECT_TRUE(std::string(e.what()).ends_with("No space left on device")) << e.what();
        }
        // The partly filled staging folder must be removed again even though the export ended with
        // an error.
        EXPECT_TRUE(fs::is_empty(small));
    } else {
        options.destinationURL = small / "p.tessavox";
        // The older package is tiny, so it fits on the small disk and leaves nearly all of it for
        // the attempt that fails.
        writeFileBytes(options.destinationURL, "an older package");
        try {
            createTessavoxArchiveSync(options);
            ADD_FAILURE() << "no error";
        } catch (const PackageExportError& e) {
            EXPECT_EQ(e.code(), 10);
            // Names the package it could not write.
            EXPECT_STREQ(e.what(),
                         "Could not create .tessavox package: \u201Cp.tessavox\u201D: No space left on device");
        }
        // The package it would have replaced survives the full disk.
        EXPECT_EQ(readFileBytes(options.destinationURL), "an older package");
        EXPECT_EQ(namesIn(small), std::set<std::string>{"p.tessavox"});
        EXPECT_FALSE(hasStagingFolder(layout));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageExportFullDisk,
                         testing::Values(FullDiskCase{"whileCopying", true},
                                         FullDiskCase{"whileCompressing", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// One way to put something other than a regular file at the destination. make is a plain function
// pointer, so its lambdas cannot capture anything.
struct UnusableDestination {
    const char* name;
    void (*make)(const fs::path&);
};

class PackageExportDestination : public testing::TestWithParam<UnusableDestination> {};

// A folder, a FIFO or a link at the destination is left alone and the export
// ends before copying anything.
TEST_P(PackageExportDestination, ThatIsNotARegularFileIsRefused) {
    FakeMacLayout layout;
    layout.writeFile(std::string(kBundle) + "/Contents/MacOS/Foo", "binary");
    const fs::path destination = layout.base() / "p.tessavox";
    GetParam().make(destination);
    // The type of the entry itself, without following a link. Comparing it before and after shows
    // that the link was not replaced by a file.
    const auto before = fs::symlink_status(destination).type();
    try {
        createTessavoxArchiveSync(
            exportOptions(layout, {pluginAt("Foo", layout.path(kBundle))}, destination));
        ADD_FAILURE() << "no error";
    } catch (const PackageExportError& e) {
        EXPECT_STREQ(e.what(),
                     "Could not create .tessavox package: \u201Cp.tessavox\u201D exists and is "
                     "not a regular file.");
    }
    EXPECT_EQ(fs::symlink_status(destination).type(), before);
    // Only the ending is checked, because the names differ by case: the link case leaves its file
    // 'target' here too.
    for (const auto& name : namesIn(layout.base())) {
        EXPECT_FALSE(name.ends_with(".partial")) << name;
    }
    EXPECT_FALSE(hasStagingFolder(layout));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageExportDestination,
    testing::Values(
        UnusableDestination{"emptyFolder", [](const fs::path& p) { fs::create_directory(p); }},
        UnusableDestination{"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        UnusableDestination{"link",
                            [](const fs::path& p) {
                                // The link leads to a regular file, so the export refuses it only
                                // if it looks at the link itself and not at what it points to.
                                writeFileBytes(p.parent_path() / "target", "kept");
                                fs::create_symlink("target", p);
                            }}),
    [](const auto& p) { return std::string(p.param.name); });

// A single plug-in gives its own name, with the slash turned into a hyphen because it cannot stand
// in a file name. Any other number, zero included, gives a count, and the same plug-in listed
// three times counts as three.
TEST(PackageExport, SuggestedFilename) {
    FakeMacLayout layout;
    const auto one = pluginAt("AC/DC Amp", layout.path(kBundle));
    EXPECT_EQ(suggestedPackageFilename({one}), "AC-DC Amp.tessavox");
    EXPECT_EQ(suggestedPackageFilename({}), "Tessavox-0-Plugins.tessavox");
    EXPECT_EQ(suggestedPackageFilename({one, one, one}), "Tessavox-3-Plugins.tessavox");
}

}  // namespace
}  // namespace tessavox
