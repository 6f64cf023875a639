/*
 * Checks how plug-ins and their asset folders become a flat list of entries to send. Most tests
 * build a small fake Mac file tree, describe plug-ins that point into it, run buildTransferQueue
 * and look at the queue and its warnings. Entries are identified by root and relative path, and
 * two helpers check that no such key occurs twice and that a folder comes before what it contains.
 * The last test needs no files: it feeds made-up sizes to deduplicatedTotalBytes, which works from
 * the plug-in descriptions alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/TransferQueue.hpp"
#include "support/CatalogueRecords.hpp"
#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using fixtures::FakeMacLayout;
using TessavoxTransferProtocol::TransferRoot;

// Its destination is counted from the VST3 folder, so this bundle shows up below as
// "plugins|Foo.vst3".
constexpr const char* kBundle = "/Library/Audio/Plug-Ins/VST3/Foo.vst3";

using fixtures::includedFolder;
using fixtures::pluginAt;

// Entries by "root|relativePath".
std::map<std::string, QueuedFile> byDestination(const TransferQueueResult& result) {
    std::map<std::string, QueuedFile> entries;
    for (const auto& e : result.queue) {
        const std::string key = std::string(rawValue(e.root)) + "|" + e.relativePath;
        // A plain insert into the map would hide a repeated destination, so emplace's result is
        // checked and a duplicate fails the calling test.
        EXPECT_TRUE(entries.emplace(key, e).second) << "queued twice: " << key;
    }
    return entries;
}

// Makes two passes. The first checks that a parent already seen is a directory, the second that a
// parent listed anywhere has a smaller index than its child. For "library|V/a.wav" the parent key
// is "library|V". A parent with no entry is accepted, since a destination such as V/Presets may be
// queued without V. Keys are compared with case, so a child of "v" is not matched to "V".
void expectDirectoriesBeforeContent(const TransferQueueResult& result) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < result.queue.size(); ++i) {
        const auto& e = result.queue[i];
        const std::string key = std::string(rawValue(e.root)) + "|" + e.relativePath;
        const auto parent = fs::path(key).parent_path().string();
        if (index.contains(parent)) {
            EXPECT_TRUE(result.queue[index[parent]].isDirectory) << key;
        }
        index[key] = i;
    }
    for (const auto& [key, i] : index) {
        const auto parent = fs::path(key).parent_path().string();
        if (index.contains(parent)) {
            EXPECT_LT(index[parent], i) << key;
        }
    }
}

// Sets access and modification time alike. The ASSERT only leaves this helper: on failure the
// calling test is marked as failed but runs on.
void setModificationTime(const fs::path& p, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(TransferQueue, BundleAndFolderEntriesCarrySizesTimesAndLabels) {
    FakeMacLayout layout;
    const auto exe = layout.writeFile(std::string(kBundle) + "/Contents/MacOS/Foo", "abcd");
    setModificationTime(exe, 1700000000, 500000000);
    layout.writeFile("~/Library/Vendor/Presets/Pads/a.fxp", "123456");
    const auto presets = layout.path("~/Library/Vendor/Presets");
    const auto p = pluginAt("Foo", layout.path(kBundle),
                          {includedFolder("Factory", presets, "Application Support/Vendor/Presets")});

    const auto result = buildTransferQueue(layout.env(), {p});
    EXPECT_TRUE(result.warnings.empty());
    expectDirectoriesBeforeContent(result);
    const auto entries = byDestination(result);
    // The map iterates in key order, so this list must stay sorted, with library before plugins.
    // Comparing the whole list also proves that nothing extra is queued: "Application Support" and
    // "Application Support/Vendor" lie above the folder's destination and get no entry.
    const std::vector<std::string> expected = {
        "library|Application Support/Vendor/Presets",
        "library|Application Support/Vendor/Presets/Pads",
        "library|Application Support/Vendor/Presets/Pads/a.fxp",
        "plugins|Foo.vst3",
        "plugins|Foo.vst3/Contents",
        "plugins|Foo.vst3/Contents/MacOS",
        "plugins|Foo.vst3/Contents/MacOS/Foo"};
    std::vector<std::string> keys;
    for (const auto& [key, e] : entries) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, expected);
    // The sorted map says nothing about queue order, so this looks at the queue itself: the bundle
    // goes ahead of the plug-in's asset folders.
    EXPECT_EQ(result.queue.front().relativePath, "Foo.vst3");

    const auto& binary = entries.at("plugins|Foo.vst3/Contents/MacOS/Foo");
    EXPECT_EQ(binary.size, 4u);
    // Half a second is exact in a double at this magnitude, so the 500000000 nanoseconds set above
    // can be compared without a tolerance.
    EXPECT_EQ(binary.mtime, 1700000000.5);
    EXPECT_EQ(binary.sourceURL, exe);
    EXPECT_EQ(binary.displayLabel, "Foo");
    const auto& preset = entries.at("library|Application Support/Vendor/Presets/Pads/a.fxp");
    EXPECT_EQ(preset.size, 6u);
    // Bundle content is labelled with the plug-in's name alone, asset content with the plug-in and
    // folder names joined by a dash.
    EXPECT_EQ(preset.displayLabel, "Foo \u2014 Factory");
    EXPECT_FALSE(preset.preserveIfExists);
    const auto& dir = entries.at("library|Application Support/Vendor/Presets/Pads");
    EXPECT_TRUE(dir.isDirectory);
    EXPECT_EQ(dir.size, 0u);
    EXPECT_FALSE(dir.mtime.has_value());
}

TEST(TransferQueue, SkippedNamesAndExcludedFoldersAreAbsent) {
    FakeMacLayout layout;
    layout.writeFile(std::string(kBundle) + "/Contents/.previews/shot.png", "x");
    layout.writeFile(std::string(kBundle) + "/Contents/._Foo", "x");
    layout.writeFile(std::string(kBundle) + "/Contents/.hidden", "x");
    layout.writeFile("/Library/Vendor/Data/.DS_Store", "x");
    // Differs from the skipped name only by case and must still be queued, so the match on that
    // name is exact. The test needs a file system that tells the two names apart.
    layout.writeFile("/Library/Vendor/Data/.ds_store", "x");
    const auto ds = layout.writeFile("/Library/Vendor/Loose/.DS_Store", "x");
    // Shares its source with the included Data folder, so the absence of "library|Off" comes from
    // the flag and not from a missing or empty source.
    auto excluded = includedFolder("Off", layout.path("/Library/Vendor/Data"), "Off");
    excluded.isIncluded = false;
    const auto p = pluginAt("Foo", layout.path(kBundle),
                          {includedFolder("Data", layout.path("/Library/Vendor/Data"), "Data"),
                           includedFolder("Loose", ds, "Loose/.DS_Store"), excluded});

    const auto entries = byDestination(buildTransferQueue(layout.env(), {p}));
    for (const char* absent :
         {"plugins|Foo.vst3/Contents/.previews", "plugins|Foo.vst3/Contents/.previews/shot.png",
          "plugins|Foo.vst3/Contents/._Foo", "library|Data/.DS_Store", "library|Loose/.DS_Store",
          "library|Off"}) {
        EXPECT_FALSE(entries.contains(absent)) << absent;
    }
    for (const char* present : {"plugins|Foo.vst3/Contents/.hidden", "library|Data/.ds_store"}) {
        EXPECT_TRUE(entries.contains(present)) << present;
    }
}

// The same destination reached by two plug-ins, or by a folder and its extra
// source: the first arrival wins per path, at every depth, and a file never
// gets content beneath it.
TEST(TransferQueue, MergedSourcesQueueEachDestinationOnce) {
    struct Case {
        const char* name;
        bool asExtraSource;
        const char* secondLabel;
    };
    const Case cases[] = {{"two plug-ins", false, "Bar \u2014 Second"},
                          {"extra source", true, "Foo \u2014 First"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMacLayout layout;
        layout.makeFolder(kBundle);
        // A and B are laid out to collide when case is ignored: Foo.wav with foo.wav, the folder
        // Sub in both, and the file Data with the folder data. The two wav files hold 5 and 7
        // bytes, so the size checked below tells which one was taken.
        layout.writeFile("/Library/A/Foo.wav", "first");
        layout.writeFile("/Library/A/User.DAT", "u");
        layout.writeFile("/Library/A/Sub/x.wav", "x");
        layout.writeFile("/Library/A/Data", "a file");
        layout.writeFile("/Library/B/foo.wav", "second!");
        layout.writeFile("/Library/B/extra.wav", "e");
        layout.writeFile("/Library/B/Sub/y.wav", "y");
        layout.writeFile("/Library/B/data/inside.wav", "i");
        const std::string dest = "Application Support/V";
        auto first = includedFolder("First", layout.path("/Library/A"), dest);
        std::vector<DiscoveredMacPlugin> plugins = {pluginAt("Foo", layout.path(kBundle), {first})};
        // Both variants send B to the same destination as A. As an extra source it belongs to the
        // first folder and its files carry that folder's label; through a second plug-in they
        // carry that plug-in's label.
        if (c.asExtraSource) {
            plugins[0].assetFolders[0].extraSources = {{layout.path("/Library/B"), dest}};
        } else {
            plugins.push_back(pluginAt("Bar", layout.path(kBundle),
                                     {includedFolder("Second", layout.path("/Library/B"), dest)}));
        }

        const auto result = buildTransferQueue(layout.env(), plugins);
        EXPECT_TRUE(result.warnings.empty());
        expectDirectoriesBeforeContent(result);
        const auto entries = byDestination(result);
        EXPECT_EQ(entries.at("library|" + dest).displayLabel, "Foo \u2014 First");
        const auto& foo = entries.at("library|" + dest + "/Foo.wav");
        EXPECT_EQ(foo.size, 5u);
        EXPECT_EQ(foo.sourceURL, layout.path("/Library/A/Foo.wav"));
        EXPECT_FALSE(entries.contains("library|" + dest + "/foo.wav"));
        EXPECT_EQ(entries.at("library|" + dest + "/extra.wav").displayLabel, c.secondLabel);
        EXPECT_TRUE(entries.contains("library|" + dest + "/Sub/y.wav"));
        // The file Data from A already holds this name, so the folder data from B is dropped
        // together with its content; otherwise the device would need a file and a folder at one
        // path.
        EXPECT_FALSE(entries.contains("library|" + dest + "/data/inside.wav"));
        // The mark comes from the file's name here: Foo.wav, from the same source folder, does not
        // get it.
        EXPECT_TRUE(entries.at("library|" + dest + "/User.DAT").preserveIfExists);
        EXPECT_FALSE(entries.at("library|" + dest + "/Sub").preserveIfExists);
        EXPECT_FALSE(entries.at("library|" + dest + "/Foo.wav").preserveIfExists);
        // In the first variant both plug-ins name the same empty bundle folder, which must still
        // give a single entry.
        EXPECT_EQ(
            std::count_if(result.queue.begin(), result.queue.end(),
                          [](const QueuedFile& e) { return e.root == TransferRoot::plugins; }),
            1);
    }
}

// Only what a later folder can reach again is remembered while queuing, so
// each way two destinations meet is checked: a later folder inside an earlier
// one, an earlier one inside a later one, names in one folder that differ only
// by case (their folders merge), and a folder repeated by a second plug-in.
TEST(TransferQueue, EveryWayDestinationsMeetQueuesEachOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> folders;  // source, destination
        std::map<std::string, std::string> expected;  // destination -> source
    };
    const std::string lib = "library|";
    // In the first case A fills V, V/Sub, V/Sub/x.wav and V/Keep.wav. B then arrives at v/sub,
    // which is the same place as V/Sub, so its x.wav is dropped and only y.wav is added. In the
    // second case B comes first and keeps Sub and x.wav, while A still adds V and Keep.wav around
    // them.
    const std::vector<Case> cases = {
        {"later inside earlier",
         {{"/Library/A", "V"}, {"/Library/B", "v/sub"}},
         {{"V", "/Library/A"}, {"V/Sub", "/Library/A/Sub"}, {"V/Sub/x.wav", "/Library/A/Sub/x.wav"},
          {"V/Keep.wav", "/Library/A/Keep.wav"}, {"v/sub/y.wav", "/Library/B/y.wav"}}},
        {"earlier inside later",
         {{"/Library/B", "V/Sub"}, {"/Library/A", "V"}},
         {{"V/Sub", "/Library/B"}, {"V/Sub/x.wav", "/Library/B/x.wav"},
          {"V/Sub/y.wav", "/Library/B/y.wav"}, {"V", "/Library/A"},
          {"V/Keep.wav", "/Library/A/Keep.wav"}}},
        {"names differing by case",
         {{"/Library/C", "W"}},
         {{"W", "/Library/C"}, {"W/Bank", "/Library/C/Bank"}, {"W/Bank/p1", "/Library/C/Bank/p1"},
          {"W/Bank/p2", "/Library/C/bank/p2"}}},
        {"the same folder twice",
         {{"/Library/A", "V"}, {"/Library/A", "V"}},
         {{"V", "/Library/A"}, {"V/Sub", "/Library/A/Sub"}, {"V/Sub/x.wav", "/Library/A/Sub/x.wav"},
          {"V/Keep.wav", "/Library/A/Keep.wav"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMacLayout layout;
        layout.makeFolder(kBundle);
        layout.writeFile("/Library/A/Sub/x.wav", "a");
        layout.writeFile("/Library/A/Keep.wav", "k");
        layout.writeFile("/Library/B/x.wav", "b");
        layout.writeFile("/Library/B/y.wav", "y");
        layout.writeFile("/Library/C/Bank/p1", "1");
        // Same name as Bank/p1 once case is ignored, so only one of the two may be queued, while
        // p2 from this folder joins the merged Bank. This too needs a file system that keeps both
        // folders.
        layout.writeFile("/Library/C/bank/p1", "other 1");
        layout.writeFile("/Library/C/bank/p2", "2");
        std::vector<DiscoveredMacPlugin> plugins;
        for (const auto& [source, destination] : c.folders) {
            plugins.push_back(pluginAt("Foo", layout.path(kBundle),
                                       {includedFolder("F", layout.path(source), destination)}));
        }
        const auto result = buildTransferQueue(layout.env(), plugins);
        // Compared without regard to case: which of two names differing by
        // case comes first is the listing's order.
        std::map<std::string, std::string> library;
        // Two queued paths that differ only by case would fall on one lower-cased key and go
        // unnoticed in the map. The separate count still includes both, so it exceeds the expected
        // size when a destination is queued twice.
        std::size_t count = 0;
        for (const auto& e : result.queue) {
            if (e.root == TransferRoot::library) {
                library[text::lowercased(e.relativePath)] = text::lowercased(e.sourceURL);
                ++count;
            }
        }
        std::map<std::string, std::string> expected;
        for (const auto& [destination, source] : c.expected) {
            // The whole source path is lower-cased on both sides, including the part that the fake
            // layout puts in front.
            expected[text::lowercased(destination)] = text::lowercased(layout.path(source).string());
        }
        EXPECT_EQ(library, expected);
        EXPECT_EQ(count, expected.size());
    }
}

// The folder's flag is passed on to the files at every depth, but directory entries stay unmarked,
// the top one included.
TEST(TransferQueue, PreserveExistingFlagReachesFilesOnly) {
    FakeMacLayout layout;
    layout.writeFile("/Library/V/Sub/a.txt", "a");
    auto f = includedFolder("Settings", layout.path("/Library/V"), "V");
    f.preserveExistingFiles = true;
    const auto entries =
        byDestination(buildTransferQueue(layout.env(), {pluginAt("Foo", layout.path(kBundle), {f})}));
    EXPECT_TRUE(entries.at("library|V/Sub/a.txt").preserveIfExists);
    EXPECT_FALSE(entries.at("library|V/Sub").preserveIfExists);
    EXPECT_FALSE(entries.at("library|V").preserveIfExists);
}

TEST(TransferQueue, LinksAreRewrittenForTheDeviceOrRefused) {
    FakeMacLayout layout;
    const std::string contents = std::string(kBundle) + "/Contents";
    layout.writeFile(contents + "/Resources/Data/d.bin", "d");
    layout.makeFolder(contents + "/MacOS");
    layout.makeFolder("~/Library/V/Presets");
    const auto link = [&](const std::string& at, const fs::path& target) {
        fs::create_symlink(target, layout.path(at));
    };
    // This target is never created, and the link is queued all the same: it is judged by where it
    // points, not by whether something is there.
    link(contents + "/Resources/relative", "../MacOS/Foo");
    // An absolute target inside the bundle is rewritten relative to the link's own folder: from
    // Contents/MacOS one step up, then down to Resources/Data.
    link(contents + "/MacOS/absolute", layout.path(contents + "/Resources/Data"));
    // Refused although the target lies in the Library, because this link belongs to the plugins
    // root and the target to the library root.
    link(contents + "/MacOS/outside", layout.path("/Library/V"));
    // Four steps up from Contents/MacOS pass Contents, Foo.vst3 and VST3 and end in Plug-Ins,
    // above the folder that stands for the plugins root.
    link(contents + "/MacOS/above", "../../../../x");
    // The system Library and the one in the home folder share a single library root on the device.
    // The link sits at V/Presets/shared and its target becomes V/Shared, hence "../Shared"; the
    // next link gets there from the home side.
    link("~/Library/V/Presets/shared", layout.path("/Library/V/Shared"));
    link("~/Library/V/Presets/mine", layout.home() / "Library/V/Mine");
    link("~/Library/V/Presets/elsewhere", "/Applications/Other");
    const auto p = pluginAt("Foo", layout.path(kBundle),
                          {includedFolder("Presets", layout.path("~/Library/V/Presets"), "V/Presets")});

    const auto result = buildTransferQueue(layout.env(), {p});
    const auto entries = byDestination(result);
    const std::map<std::string, std::string> rewritten = {
        {"plugins|Foo.vst3/Contents/Resources/relative", "../MacOS/Foo"},
        {"plugins|Foo.vst3/Contents/MacOS/absolute", "../Resources/Data"},
        {"library|V/Presets/shared", "../Shared"},
        {"library|V/Presets/mine", "../Mine"}};
    for (const auto& [key, target] : rewritten) {
        ASSERT_TRUE(entries.contains(key)) << key;
        const auto& e = entries.at(key);
        EXPECT_TRUE(e.isSymlink);
        EXPECT_EQ(e.symlinkTarget, target) << key;
        EXPECT_EQ(e.size, 0u);
        EXPECT_FALSE(e.mtime.has_value());
    }
    for (const char* absent :
         {"plugins|Foo.vst3/Contents/MacOS/outside", "plugins|Foo.vst3/Contents/MacOS/above",
          "library|V/Presets/elsewhere"}) {
        EXPECT_FALSE(entries.contains(absent)) << absent;
    }
    std::vector<std::string> warnings = result.warnings;
    // Sorted first because the order in which a folder lists its links is not fixed.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Skipped shortcut 'above' pointing outside macOS Library.",
                            "Skipped shortcut 'elsewhere' pointing outside macOS Library.",
                            "Skipped shortcut 'outside' pointing outside macOS Library."}));
}

TEST(TransferQueue, SourceThatIsItselfALinkOutsideGivesOnlyAWarning) {
    FakeMacLayout layout;
    layout.writeFile("/Applications/Foo.vst3/Contents/MacOS/Foo", "x");
    fs::create_directories(layout.path("/Library/Audio/Plug-Ins/VST3"));
    // The bundle behind this link exists and has content, yet none of it may be queued: a source
    // that is a link is judged as a link and not followed. The Samples link has no target at all
    // and is treated the same.
    fs::create_symlink(layout.path("/Applications/Foo.vst3"), layout.path(kBundle));
    fs::create_symlink("/Volumes/Other/Samples", layout.path("/Library/Samples"));
    const auto p = pluginAt("Foo", layout.path(kBundle),
                          {includedFolder("Samples", layout.path("/Library/Samples"), "V/Samples")});

    const auto result = buildTransferQueue(layout.env(), {p});
    EXPECT_TRUE(result.queue.empty());
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   "Skipped shortcut 'Foo.vst3' pointing outside macOS Library.",
                                   "Skipped shortcut 'Samples' pointing outside macOS Library."}));
}

TEST(TransferQueue, SpecialFilesAndMissingSourcesAreLeftOutSilently) {
    FakeMacLayout layout;
    layout.writeFile("/Library/V/a.wav", "a");
    // One pipe lies inside an included folder and the other is itself a source, so both ways of
    // meeting a special file are covered. Opening a pipe for reading can block until a writer
    // appears, which makes it unfit for sending.
    ASSERT_EQ(::mkfifo(layout.path("/Library/V/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(layout.path("/Library/pipe").c_str(), 0600), 0);
    const auto p = pluginAt("Foo", layout.path("/Library/Missing.vst3"),
                          {includedFolder("V", layout.path("/Library/V"), "V"),
                           includedFolder("Pipe", layout.path("/Library/pipe"), "Pipe"),
                           includedFolder("Gone", layout.path("/Library/Gone"), "Gone")});

    const auto result = buildTransferQueue(layout.env(), {p});
    EXPECT_TRUE(result.warnings.empty());
    std::vector<std::string> paths;
    for (const auto& e : result.queue) {
        paths.push_back(e.relativePath);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"V", "V/a.wav"}));
}

// An empty destination is the library root itself: its content lands at the
// top and the root gets no entry of its own.
TEST(TransferQueue, EmptyDestinationPutsContentAtTheRoot) {
    FakeMacLayout layout;
    layout.writeFile("/Library/R/Sub/r.txt", "r");
    // The bundle is never created, so it adds no entry and the list below holds library paths
    // only.
    const auto p =
        pluginAt("Foo", layout.path(kBundle), {includedFolder("R", layout.path("/Library/R"), "")});
    std::vector<std::string> paths;
    for (const auto& e : buildTransferQueue(layout.env(), {p}).queue) {
        paths.push_back(e.relativePath);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"Sub", "Sub/r.txt"}));
}

TEST(TransferQueue, ManyWarningsAreCapped) {
    FakeMacLayout layout;
    layout.makeFolder("/Library/V");
    for (int i = 0; i < 6; ++i) {
        fs::create_symlink("/Applications/x", layout.path("/Library/V/l" + std::to_string(i)));
    }
    const auto p =
        pluginAt("Foo", layout.path(kBundle), {includedFolder("V", layout.path("/Library/V"), "V")});

    const auto warnings = buildTransferQueue(layout.env(), {p}).warnings;
    ASSERT_EQ(warnings.size(), 4u);
    // Six refused links give three warnings of their own and one closing line for the remaining 6
    // - 3 = 3. The link test above has exactly three warnings and gets no such line.
    EXPECT_EQ(warnings[3], "(+3 more skipped items)");
}

TEST(TransferQueue, DeduplicatedTotalCountsEachDestinationOnce) {
    // All folders share one source path, so only the identity and the destination can make two of
    // them count as the same.
    const auto f = [](std::string id, std::string dest, std::uint64_t size, bool included = true) {
        auto r = includedFolder("T", "/src", std::move(dest));
        r.id = std::move(id);
        r.sizeBytes = size;
        r.isIncluded = included;
        return r;
    };
    const auto p = [](std::uint64_t bundle, std::vector<DiscoveredAssetFolder> folders) {
        auto r = pluginAt("P", "/Library/P.vst3", std::move(folders));
        r.bundleSizeBytes = bundle;
        return r;
    };
    auto withExtra = f("e", "Shared/Other", 7);
    // An extra source has no size of its own here, but its destination counts as covered by the
    // folder.
    withExtra.extraSources = {{"/x", "Application Support/Lib"}};
    struct Case {
        const char* name;
        std::vector<DiscoveredMacPlugin> plugins;
        std::uint64_t total;
    };
    // A folder whose destination lies inside another included one adds nothing: 1 for the bundle
    // plus 10 for Vendor gives 11, without the 100 of Presets. Order and case make no difference,
    // so listing the inner folder first still gives 10. Identities match without case too: "a" and
    // "A" count once, giving 1 + 2 + 10 = 13. An excluded folder neither adds its size nor hides
    // what lies inside it.
    const std::vector<Case> cases = {
        {"nested destination",
         {p(1, {f("a", "Application Support/Vendor", 10),
                f("b", "Application Support/Vendor/Presets", 100)})},
         11},
        {"nested, case differs",
         {p(0, {f("b", "application support/vendor/Presets", 100),
                f("a", "Application Support/VENDOR", 10)})},
         10},
        {"same identity twice", {p(1, {f("a", "X", 10)}), p(2, {f("A", "Y", 10)})}, 13},
        {"bundles always counted", {p(5, {}), p(5, {})}, 10},
        {"excluded folder", {p(0, {f("a", "X", 10), f("b", "Y", 20, false)})}, 10},
        {"excluded parent does not hide", {p(0, {f("a", "X", 10, false), f("b", "X/Y", 20)})}, 20},
        {"inside an extra source",
         {p(0, {withExtra, f("c", "Application Support/Lib/Sub", 30)})},
         7},
        {"siblings", {p(0, {f("a", "X/A", 1), f("b", "X/B", 2)})}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deduplicatedTotalBytes(c.plugins), c.total) << c.name;
    }
}

}  // namespace
}  // namespace tessavox
