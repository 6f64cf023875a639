/*
 * Runs the installed-plugin scan against a fake Mac folder tree and checks which bundles it finds,
 * how it merges them and how it sorts them into compatible and incompatible. Each test places
 * bundles in a FakeMacLayout first and then scans through layout.env(), so the order is always
 * build, scan, compare. The smaller steps, name normalizing and the folder search, also have tests
 * of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "MacCompanion/scanner/BundleInspection.hpp"
#include "MacCompanion/scanner/InstalledScan.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"

using namespace tessavox;
using namespace tessavox::fixtures;
namespace fs = std::filesystem;

namespace {

// Builds a bundle with a one-slice executable and returns its path. The CPU type decides the
// outcome of the scan: an x86_64 bundle ends up in the incompatible list.
fs::path addBundle(FakeMacLayout& layout, const std::string& folder, const std::string& name,
                   const std::string& identifier = {}, std::uint32_t cpu = kCpuTypeArm64) {
    BundleSpec spec;
    spec.bundleName = name;
    spec.executableName = "exe";
    nlohmann::json plist = {{"CFBundleExecutable", "exe"}};
    // Without an identifier the key is left out altogether, rather than stored as an empty string.
    if (!identifier.empty()) {
        plist["CFBundleIdentifier"] = identifier;
    }
    spec.plist = plist;
    MachOSlice slice;
    slice.cpuType = cpu;
    spec.executableBytes = writeThinMachO(slice);
    return buildBundle(layout.makeFolder(folder), spec);
}

// Joins name and format, as in "Foo/VST3", so one list comparison checks the names, the chosen
// format and the order.
std::vector<std::string> names(const std::vector<DiscoveredMacPlugin>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) {
        out.push_back(p.displayName + "/" + p.format);
    }
    return out;
}

constexpr const char* kVST3 = "/Library/Audio/Plug-Ins/VST3";
constexpr const char* kAU = "/Library/Audio/Plug-Ins/Components";

}  // namespace

// The cases fix how much must remain after a suffix is cut: "foo au" becomes "foo", but "ab au"
// and "xau" stay whole. Only one suffix goes per call, so "serum_x64 au" keeps its "_x64".
TEST(InstalledScan, NormalizePluginStem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"diva x64", "diva"},       {"tal-u-no-lx_au", "tal-u-no-lx"}, {"kontaktau", "kontaktau"},
        {"mysynthau", "mysynth"},   {"xau", "xau"},                    {"foo au", "foo"},
        {"  ", ""},                 {"abc au", "abc"},                 {"ab au", "ab au"},
        {"serum auhook", "serum"},  {"serum_x64 au", "serum_x64"},     {"big workstationau", "big workstation"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(MacPluginScanner::normalizePluginStem(in), out) << in;
    }
}

TEST(InstalledScan, FindsBundlesUpToTwoFolderLevelsAndNeverInsideBundles) {
    FakeMacLayout layout;
    addBundle(layout, kVST3, "A.vst3");
    // The upper-case extension checks that the match ignores case; the expected list keeps the
    // spelling found on disk.
    addBundle(layout, std::string(kVST3) + "/Vendor", "B.VST3");
    addBundle(layout, std::string(kVST3) + "/a/b", "C.vst3");
    // Three folders below the root, one more than the search goes down; "a/b" above is the deepest
    // level still found.
    addBundle(layout, std::string(kVST3) + "/a/b/c", "TooDeep.vst3");
    addBundle(layout, std::string(kVST3) + "/A.vst3/Contents", "Nested.vst3");
    // A folder ending in .vst counts as a bundle too, so the search must not enter it even though
    // it looks for another extension.
    addBundle(layout, std::string(kVST3) + "/Old.vst", "InsideExt.vst3");
    addBundle(layout, std::string(kVST3) + "/.hidden", "Hidden.vst3");
    auto found = MacPluginScanner::findPluginBundles(layout.path(kVST3), "VST3", 0);
    std::vector<std::string> got;
    for (const auto& f : found) {
        got.push_back(f.url.filename().string());
        EXPECT_EQ(f.format, "VST3");
    }
    // Sorted so that the test does not depend on the order in which folders are listed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"A.vst3", "B.VST3", "C.vst3"}));
    EXPECT_TRUE(MacPluginScanner::findPluginBundles(layout.path("/missing"), "AU", 0).empty());
}

TEST(InstalledScan, OneRecordPerPluginPreferringVST3AndTheSystemLibrary) {
    FakeMacLayout layout;
    addBundle(layout, kVST3, "Serum.vst3");
    addBundle(layout, kAU, "Serum.component");
    // The third Serum, in the home folder. With the two above, the scan has to choose by format
    // and by library.
    addBundle(layout, "~/Library/Audio/Plug-Ins/VST3", "Serum.vst3");
    addBundle(layout, kVST3, "Foo.vst3");
    // Pairs with Foo.vst3 only after normalizing, since the names differ by the " AU" suffix. Only
    // the VST3 record remains.
    addBundle(layout, "~/Library/Audio/Plug-Ins/Components", "Foo AU.component");
    addBundle(layout, kAU, "OnlyAU.component");
    // The name is blank once trimmed, and the bundle is expected in neither list.
    addBundle(layout, kVST3, "   .vst3");
    addBundle(layout, kVST3, "Old.vst3", "", kCpuTypeX86_64);

    auto r = MacPluginScanner::scanInstalledPlugins(layout.env());
    // The bundles were created in another order, so this also checks that the result is sorted by
    // name.
    EXPECT_EQ(names(r.compatible), (std::vector<std::string>{"Foo/VST3", "OnlyAU/AU", "Serum/VST3"}));
    EXPECT_EQ(names(r.incompatible), (std::vector<std::string>{"Old/VST3"}));
    const auto serum = std::find_if(r.compatible.begin(), r.compatible.end(),
                                    [](const auto& p) { return p.displayName == "Serum"; });
    // Both VST3 copies of Serum would show the same name and format; only the path tells that the
    // system library won.
    EXPECT_EQ(serum->bundleURL, layout.path(kVST3) / "Serum.vst3");
}

TEST(InstalledScan, SiblingComponentFeedsTheCategoryByNameStemAndIdentifier) {
    FakeMacLayout layout;
    // Adds a component whose plist declares an audio component type. The expectations below show
    // "aumu" read as an instrument and "aufx" as an effect.
    auto addAU = [&](const std::string& name, const std::string& id, const std::string& type) {
        BundleSpec spec;
        spec.bundleName = name;
        spec.executableName = "exe";
        spec.plist = nlohmann::json{{"CFBundleExecutable", "exe"}, {"CFBundleIdentifier", id},
                                    {"AudioComponents", {{{"type", type}, {"name", "Maker: X"}}}}};
        spec.executableBytes = writeThinMachO(MachOSlice{});
        buildBundle(layout.makeFolder(kAU), spec);
    };
    addBundle(layout, kVST3, "Exact.vst3");
    addAU("Exact.component", "com.m.exact.au", "aumu");
    addBundle(layout, kVST3, "Stem.vst3");
    addAU("Stem AU.component", "com.m.stem.au", "aufx");
    // The names have nothing in common, so only the identifiers can link the two: com.m.byid.vst3
    // and com.m.byid.au differ in the last part alone.
    addBundle(layout, kVST3, "ById.vst3", "com.m.byid.vst3");
    addAU("Totally Different.component", "com.m.byid.au", "aumu");
    // Two components with one identifier pair with nothing.
    addBundle(layout, kVST3, "Shared.vst3", "com.m.shared.vst3");
    addAU("Shared One.component", "com.m.shared.au", "aumu");
    addAU("Shared Two.component", "com.m.shared.component", "aumu");

    auto r = MacPluginScanner::scanInstalledPlugins(layout.env());
    std::map<std::string, MacPluginCategory> category;
    for (const auto& p : r.compatible) {
        category[p.bundleName] = p.category;
    }
    EXPECT_EQ(category["Exact.vst3"], MacPluginCategory::instrument);
    EXPECT_EQ(category["Stem.vst3"], MacPluginCategory::effect);
    EXPECT_EQ(category["ById.vst3"], MacPluginCategory::instrument);
    EXPECT_EQ(category["Shared.vst3"], MacPluginCategory::unknown);
    // count() is used because operator[] would insert the missing key. A component matched by name
    // is merged into its VST3 record.
    EXPECT_EQ(category.count("Exact.component"), 0u);
    // A match by identifier only lends its category; the component also keeps a record of its own.
    EXPECT_EQ(category.count("Totally Different.component"), 1u);
}

TEST(InstalledScan, EmptyMacGivesTwoEmptyLists) {
    FakeMacLayout layout;
    auto r = MacPluginScanner::scanInstalledPlugins(layout.env());
    EXPECT_TRUE(r.compatible.empty());
    EXPECT_TRUE(r.incompatible.empty());
}

TEST(InstalledScan, HostileLayoutNeverStopsTheScan) {
    FakeMacLayout layout;
    addBundle(layout, kVST3, "Good.vst3", "com.somemaker.good");
    // Preset folders that loop back on themselves through links.
    const fs::path presets = layout.makeFolder("/Library/Audio/Presets/Somemaker/Good");
    layout.writeFile("/Library/Audio/Presets/Somemaker/Good/a.preset", "x");
    // Following this link, or the next one that leads back up to the Presets folder, would never
    // reach an end.
    fs::create_directory_symlink(presets, presets / "loop");
    fs::create_directory_symlink(layout.path("/Library/Audio/Presets"), presets / "up");
    // Puts the VST3 folder inside itself, so following the link would find Good.vst3 a second
    // time.
    fs::create_directory_symlink(layout.path(kVST3), layout.path(kVST3) / "Self");
    // Garbage where a plist, a module description and an executable should be.
    BundleSpec junk;
    junk.bundleName = "Junk.vst3";
    // Turns off the plist the builder would write, so the cut-off Info.plist from extraFiles takes
    // its place.
    junk.plist.reset();
    junk.extraFiles = {{"Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>"},
                       {"Contents/Resources/moduleinfo.json", "{\"Classes\": [[[[[[[[[[[["},
                       {"Contents/MacOS/Junk", "\xCA\xFE\xBA\xBE\x00\x00\x00\x28 short"}};
    buildBundle(layout.makeFolder(kVST3), junk);
    // A named pipe as the only executable must not hang the inspection.
    const fs::path fifoBundle = layout.makeFolder(std::string(kVST3) + "/Pipe.vst3/Contents/MacOS");
    ASSERT_EQ(::mkfifo((fifoBundle / "Pipe").c_str(), 0644), 0);

    auto r = MacPluginScanner::scanInstalledPlugins(layout.env());
    // Must stop the test on failure, because the next lines read element 0.
    ASSERT_EQ(r.compatible.size(), 1u);
    EXPECT_EQ(r.compatible[0].displayName, "Good");
    ASSERT_FALSE(r.compatible[0].assetFolders.empty());
    EXPECT_EQ(r.compatible[0].assetFolders[0].fileCount, 1);  // links never count
    // Junk is the only entry, so the bundle holding nothing but a pipe appears in neither list.
    ASSERT_EQ(r.incompatible.size(), 1u);
    EXPECT_EQ(r.incompatible[0].displayName, "Junk");
}
