/*
 * Runs companion-folder discovery on a fake Mac folder tree and compares what it reports: titles
 * and their order, destinations, sizes and default ticks. A test first writes folders through the
 * fixture, then builds a query with plugin() and hands it to the scanner through discover(). The
 * disk has to be ready before the preset index is built or discovery runs, since both read it at
 * that moment. An index or statistics cache is lent to the query by pointer, so it has to outlive
 * the discover() calls that use it.
 */
#include "MacCompanion/assets/CompanionAssets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using fixtures::FakeMacLayout;
using Titles = std::vector<std::string>;

// Derives the bundle fields from one base name, which falls back to the display name when no third
// argument is given. plugin("Serum 2", "com.xferrecords.Serum2", "Serum2") gives the bundle name
// "Serum2.vst3" and keeps "Serum 2" as the display name. The bundle URL is plain text here: no
// bundle is created in the fake tree.
CompanionAssetQuery plugin(std::string displayName, std::string bundleID,
                           std::string bundleBase = {}) {
    CompanionAssetQuery query;
    // In the fallback branch displayName is copied, not moved, because it is still needed for the
    // display name below.
    query.baseName = bundleBase.empty() ? displayName : std::move(bundleBase);
    query.bundleName = query.baseName + ".vst3";
    query.bundleURL = "/Library/Audio/Plug-Ins/VST3/" + query.bundleName;
    query.displayName = std::move(displayName);
    query.bundleID = std::move(bundleID);
    return query;
}

// Keeps order and repeats, so comparing the result checks the order of the rules as well as which
// ones matched. The same title can rightly occur twice when one folder exists under both roots.
Titles titlesOf(const std::vector<DiscoveredAssetFolder>& folders) {
    Titles titles;
    for (const DiscoveredAssetFolder& folder : folders) {
        titles.push_back(folder.title);
    }
    return titles;
}

class CompanionAssetsTest : public ::testing::Test {
  protected:
    // The environment is read from the layout at call time, so a test can swap a tool path in
    // layout.env() first and have discovery use it.
    std::vector<DiscoveredAssetFolder> discover(const CompanionAssetQuery& query) {
        return MacPluginScanner::discoverCompanionAssets(layout.env(), query);
    }
    // Each folder gets one small file, so the adding step keeps it.
    void fill(std::initializer_list<std::string_view> macFolders) {
        for (const std::string_view folder : macFolders) {
            layout.writeFile(std::string(folder) + "/file.bin", "data");
        }
    }
    // Sparse: large sizes cost no disk.
    void writeSparse(std::string_view macPath, std::uint64_t size) {
        // Growing an empty file sets its length without writing data. The size checks below
        // therefore rely on discovery adding up file lengths, not occupied disk blocks.
        fs::resize_file(layout.writeFile(macPath, ""), size);
    }

    // GoogleTest constructs a new fixture object for every test, so folders written by one test
    // are not seen through the layout of another.
    FakeMacLayout layout;
};

// The folders of all the cases are on disk together. A query that fell into the wrong group, or
// went on to a second one, would therefore report extra titles instead of passing because nothing
// was there to find.
TEST_F(CompanionAssetsTest, FirstMatchingVendorGroupAloneApplies) {
    fill({"/Library/Audio/Presets/Xfer Records/Serum 2 Presets",
          "/Library/Audio/Presets/Xfer Records/Serum Presets",
          "~/Library/Audio/Presets/Xfer Records/Serum Presets",
          "/Library/Application Support/Native Instruments/Massive",
          "~/Library/Application Support/Native Instruments/Massive",
          "/Library/Application Support/Valhalla DSP, LLC",
          "/Library/Application Support/GForce/Prophet 5", "/Library/Arturia/Prophet-5 V",
          "/Library/Arturia/Shared", "/Library/Arturia/Presets/Pigments",
          "/Library/Application Support/Surge Synth Team/OB-Xf",
          "~/Library/Application Support/Surge Synth Team/OB-Xf",
          "/Library/Application Support/Surge XT", "/Library/Application Support/KORG/wavestate",
          "/Library/Audio/Plug-Ins/VST/KORG/wavestate.vst",
          "/Library/Application Support/XLN Audio/Addictive Drums 2/App",
          "/Library/Application Support/XLN Audio/Addictive Drums 2/Sound Data",
          "~/Library/Application Support/Addictive Drums 2"});
    // A single file rather than a folder. It is the source of the "Serum 2 Preferences" entry,
    // which shows that a rule may point at a file.
    layout.writeFile("~/Library/Preferences/Serum2Prefs.json", "{}");

    struct Case {
        const char* label;
        CompanionAssetQuery query;
        Titles expected;
    };
    // Several queries fit more than one group, so they pin the order in which groups are tried.
    // "Serum 2" also contains "Serum", the bundle ID of "OB-Xf" also contains "surge", and
    // "ValhallaSupermassive" contains "massive". The two excluded names expect an empty list
    // although both Massive folders exist, so the exclusion has to win over the name match.
    const std::vector<Case> cases{
        {"serum 2 before serum",
         plugin("Serum 2", "com.xferrecords.Serum2", "Serum2"),
         {"Serum 2 Presets & Wavetables", "Serum 2 Preferences"}},
        {"serum",
         plugin("Serum", "com.xferrecords.Serum"),
         {"Serum Presets, Tables & Skins", "Serum User Presets"}},
        {"massive",
         plugin("Massive", "com.native-instruments.Massive"),
         {"Massive Wavetables & Factory Sounds", "Massive User Database & Templates"}},
        {"massive x excluded", plugin("Massive X", "com.native-instruments.MassiveX"), {}},
        {"passive excluded", plugin("Massive Passive", "com.example.massivepassive"), {}},
        {"supermassive goes on to valhalla",
         plugin("ValhallaSupermassive", "com.valhalladsp.Supermassive"),
         {"User Presets"}},
        {"prophet with arturia goes to arturia",
         plugin("Prophet-5 V", "com.arturia.Prophet-5V"),
         {"Prophet-5 V Resources", "Arturia Shared Resources", "All Arturia Presets"}},
        {"prophet without arturia",
         plugin("Prophet-5", "com.example.prophet5"),
         {"Data & Factory Patches"}},
        {"obxf before surge",
         plugin("OB-Xf", "org.surge-synth-team.obxf"),
         {"Patches & Themes", "User Patches"}},
        {"surge", plugin("Surge XT", "org.surge-synth-team.surge-xt"), {"Patches & Wavetables"}},
        {"korg: the nested engine folder",
         plugin("wavestate", "com.korg.wavestate"),
         {"KORG wavestate Support Data", "KORG wavestate Core Engine (.vst)"}},
        {"xln: product folder from the match text",
         plugin("Addictive Drums 2", "com.xlnaudio.AD2"),
         {"Addictive Drums 2 App & Engine Data", "Addictive Drums 2 Sound Data",
          "Addictive Drums 2 User Data"}},
        {"no group", plugin("Widget", "com.example.widget"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(titlesOf(discover(c.query)), c.expected);
    }
}

// Three products with related names share one set of folders. Zebralette 3 must not pick up the
// Zebra2 folders, while ZebraHZ reports them beside its own: Zebra2 comes first for support data
// but last for presets.
TEST_F(CompanionAssetsTest, UheNameListsFollowTheProduct) {
    for (const char* name : {"Zebra2", "Zebralette3", "ZebraHZ", "Uhbik-A"}) {
        const std::string n(name);
        // The fixture takes string views, and these strings are temporaries. They live until the
        // call ends, which is long enough because fill() uses the views only inside its loop.
        fill({"/Library/Application Support/u-he/" + n + ".data",
              "/Library/Application Support/u-he/" + n, "/Library/Audio/Presets/u-he/" + n});
    }
    fill({"~/Library/Audio/Presets/u-he/Zebralette3"});

    struct Case {
        CompanionAssetQuery query;
        Titles expected;
    };
    // The Zebralette entry has to stay first, because cases[0] is queried again below. Its presets
    // title is expected twice, once for the system folder and once for the home folder.
    const std::vector<Case> cases{
        {plugin("Zebralette 3", "com.u-he.Zebralette3"),
         {"Zebralette3 Skins & Support Data", "Zebralette3 Support Data", "Zebralette3 Presets",
          "Zebralette3 Presets"}},
        {plugin("ZebraHZ", "com.u-he.ZebraHZ"),
         {"Zebra2 Skins & Support Data", "Zebra2 Support Data", "ZebraHZ Skins & Support Data",
          "ZebraHZ Support Data", "ZebraHZ Presets", "Zebra2 Presets"}},
        {plugin("Uhbik-A", "com.u-he.Uhbik-A"),
         {"Uhbik-A Skins & Support Data", "Uhbik-A Support Data", "Uhbik-A Presets"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.displayName);
        const auto folders = discover(c.query);
        EXPECT_EQ(titlesOf(folders), c.expected);
    }
    // The home root comes after the system root.
    const auto zebralette = discover(cases[0].query);
    // Stops the test here on a wrong count, as index 3 below would otherwise read past the end.
    ASSERT_EQ(zebralette.size(), 4U);
    EXPECT_EQ(zebralette[3].sourceURL, layout.path("~/Library/Audio/Presets/u-he/Zebralette3"));
    // Destinations are relative to the Library folder, so the leading "~/Library/" is dropped and
    // the rest of the path is kept.
    EXPECT_EQ(zebralette[3].destinationLibrarySubpath, "Audio/Presets/u-he/Zebralette3");
}

// "Serum Presets" can be reached by the vendor rule and by the generic vendor and name lookup. It
// must appear once, under the more specific title. The plain "Serum" folder is known only to the
// generic lookup and so gets the general title "Factory Presets".
TEST_F(CompanionAssetsTest, FolderOfVendorAndGenericRuleIsListedOnceWithVendorTitle) {
    fill({"/Library/Audio/Presets/Xfer Records/Serum Presets",
          "/Library/Audio/Presets/Xfer Records/Serum"});
    // The index is a snapshot of the disk, so the folders have to be written before it is built.
    const PresetDirectoryIndex index = PresetDirectoryIndex::build(layout.env());
    CompanionAssetQuery query = plugin("Serum", "com.xferrecords.Serum");
    query.vendorCandidates = {"Xfer Records"};
    query.pluginNameCandidates = {"Serum Presets"};
    query.presetIndex = &index;

    const auto folders = discover(query);
    EXPECT_EQ(titlesOf(folders), (Titles{"Serum Presets, Tables & Skins", "Factory Presets"}));
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_EQ(folders[1].destinationLibrarySubpath, "Audio/Presets/Xfer Records/Serum");
}

// The padded display name " Widget\n" and the blank vendor "  " check that surrounding white space
// does not spoil a match and that a blank candidate adds no result.
TEST_F(CompanionAssetsTest, GenericRulesWithAndWithoutIndex) {
    fill({"/Library/Audio/Presets/Acme/Widget", "~/Library/Audio/Presets/Acme/Widget",
          "/Library/Audio/Presets/Widget"});
    const PresetDirectoryIndex index = PresetDirectoryIndex::build(layout.env());
    CompanionAssetQuery query = plugin(" Widget\n", "com.acme.widget", "Widget");
    query.vendorCandidates = {"Acme", "  "};

    // Without the index only the vendor/plug-in combinations are probed.
    const auto probed = discover(query);
    EXPECT_EQ(titlesOf(probed), (Titles{"Factory Presets", "User Presets"}));
    // The system and home copies map to the same destination. Only the source tells them apart.
    for (const DiscoveredAssetFolder& folder : probed) {
        EXPECT_EQ(folder.destinationLibrarySubpath, "Audio/Presets/Acme/Widget");
    }

    // "ACME, Inc." normalizes to "acme", the same key as the folder "Acme", although no folder has
    // that literal spelling.
    query.vendorCandidates = {"ACME, Inc."};  // the index matches normalized names
    query.presetIndex = &index;
    const auto indexed = discover(query);
    // The third entry comes from the index's direct folders: "Widget" lies straight under Presets
    // with no vendor level, so the probing above did not report it.
    EXPECT_EQ(titlesOf(indexed), (Titles{"Factory Presets", "User Presets", "Presets"}));
    ASSERT_EQ(indexed.size(), 3U);
    EXPECT_EQ(indexed[2].destinationLibrarySubpath, "Audio/Presets/Widget");
}

TEST_F(CompanionAssetsTest, EmptyFolderIsSkippedAndSingleFileCountsAsOne) {
    // The presets folder does exist, but it holds nothing except an empty subfolder. With a file
    // count of zero it must not be offered.
    layout.makeFolder("/Library/Audio/Presets/Xfer Records/Serum 2 Presets/Empty Bank");
    const fs::path prefs = layout.writeFile("~/Library/Preferences/Serum2Prefs.json", "{\"a\":1}");

    DiscoveredAssetFolder expected;
    // The ID joins the standardized source path and the destination with "->", so the same source
    // sent to another place would get another ID.
    expected.id = paths::standardized(prefs) + "->Preferences/Serum2Prefs.json";
    expected.title = "Serum 2 Preferences";
    expected.sourceURL = prefs;
    expected.destinationLibrarySubpath = "Preferences/Serum2Prefs.json";
    // The text {"a":1} is seven bytes long.
    expected.sizeBytes = 7;
    expected.fileCount = 1;
    expected.isIncluded = true;
    expected.preserveExistingFiles = true;
    // Compares whole records in a list of one. This proves at once that the empty presets folder
    // is absent and that the fields not set above keep their default values.
    EXPECT_EQ(discover(plugin("Serum 2", "com.xferrecords.Serum2")),
              std::vector<DiscoveredAssetFolder>{expected});
}

// With the factory sound sources split into separate folders, discovery returns five entries
// instead of one. The required engine entry gathers single files from two folders, so it is
// checked field by field, while the optional samples are checked for being unticked.
TEST_F(CompanionAssetsTest, OmnisphereSplitLayoutWithCoreEngineGate) {
    const std::string root = "/Users/Shared/Spectrasonics/STEAM/Omnisphere";
    const std::string core = root + "/Soundsources/Factory/Core Soundsources";
    const std::string library = root + "/Soundsources/Factory/Core Library";
    fill({root + "/Defaults", root + "/Wavetables", root + "/Settings Library"});
    // Larger than every limit: the gate is ticked all the same.
    writeSparse(core + "/Synth Waveforms/Minimoog Raw Saw.db", 5'000'000'000);
    layout.writeFile(core + "/zmap.index", "");   // empty: left out
    layout.writeFile(core + "/version.txt", "");  // empty but a version marker: kept
    layout.writeFile(library + "/version.txt", "3.0");
    layout.writeFile(library + "/zmap.index", "idx");

    const auto folders = discover(plugin("Omnisphere", "com.spectrasonics.Omnisphere"));
    EXPECT_EQ(titlesOf(folders),
              (Titles{"Omnisphere Defaults", "Omnisphere Core Engine Data (Required)",
                      "Omnisphere Synth Wavetables (Required)", "Omnisphere Factory Patches",
                      "Omnisphere Sampled Soundsources (Optional)"}));
    ASSERT_EQ(folders.size(), 5U);

    // The library lies under /Users/Shared on the Mac, yet its destination is under Application
    // Support. Source and destination therefore differ in more than their root.
    const std::string dest = "Application Support/Spectrasonics/STEAM/Omnisphere/";
    const std::string coreRel = "Soundsources/Factory/Core Soundsources/";
    const std::string libraryRel = "Soundsources/Factory/Core Library/";
    DiscoveredAssetFolder gate;
    // Unlike the source and destination pair used for the preferences file, this ID comes from the
    // lowercased library root plus a fixed suffix.
    gate.id = text::lowercased(layout.path(root).string()) + "/core-engine-gate";
    gate.title = "Omnisphere Core Engine Data (Required)";
    gate.sourceURL = layout.path(core + "/Synth Waveforms/Minimoog Raw Saw.db");
    gate.destinationLibrarySubpath = dest + coreRel + "Synth Waveforms/Minimoog Raw Saw.db";
    // The main file has its own fields, and the other files follow as pairs of source and
    // destination. The empty core zmap.index is missing here, while the equally empty core
    // version.txt is present.
    gate.extraSources = {
        {layout.path(core + "/version.txt"), dest + coreRel + "version.txt"},
        {layout.path(library + "/version.txt"), dest + libraryRel + "version.txt"},
        {layout.path(library + "/zmap.index"), dest + libraryRel + "zmap.index"},
    };
    // 5,000,000,000 bytes for the main file, 0 for the core version.txt, 3 for "3.0" and 3 for
    // "idx". The empty marker adds no bytes but still counts as one of the four files.
    gate.sizeBytes = 5'000'000'006;
    gate.fileCount = 4;
    gate.isIncluded = true;
    EXPECT_EQ(folders[1], gate);
    EXPECT_FALSE(folders[4].isIncluded);  // the sampled sources stay behind by default
}

// Without the factory sound source folders there is nothing to split, so the whole library is
// offered as a single entry.
TEST_F(CompanionAssetsTest, OmnisphereWithoutSplitLayoutIsOneFolder) {
    fill({"/Users/Shared/Spectrasonics/STEAM/Omnisphere/Settings Library"});
    const auto folders = discover(plugin("Omnisphere", "com.spectrasonics.Omnisphere"));
    EXPECT_EQ(titlesOf(folders), (Titles{"Omnisphere STEAM Library"}));
}

// Shows how an index hit changes the Arturia entries and their default ticks. Pigments holds
// 600,000,004 bytes and is still ticked as a product folder. The parent folder, with 600,000,008
// bytes including Analog Lab V, is not, so the limit for all presets has to be lower than the one
// for a single product.
TEST_F(CompanionAssetsTest, ArturiaPresetFolderFromIndex) {
    fill({"/Library/Arturia/Shared", "/Library/Arturia/Presets/Pigments",
          "/Library/Arturia/Presets/Analog Lab V"});
    writeSparse("/Library/Arturia/Presets/Pigments/Bank.bin", 600'000'000);
    const PresetDirectoryIndex index = PresetDirectoryIndex::build(layout.env());

    struct Case {
        CompanionAssetQuery query;
        std::vector<std::pair<std::string, bool>> expected;  // title, ticked
    };
    // Pigments has its own folder, and the entry for all presets is then left out. Analog Lab V
    // also has its own folder but keeps the entry for all presets as well, after the shared
    // resources.
    const std::vector<Case> cases{
        {plugin("Pigments", "com.arturia.Pigments"),
         {{"Pigments Presets", true}, {"Arturia Shared Resources", true}}},
        // No index hit: all presets, above their smaller limit.
        {plugin("Jup-8 V", "com.arturia.Jup8V"),
         {{"Arturia Shared Resources", true}, {"All Arturia Presets", false}}},
        {plugin("Analog Lab V", "com.arturia.AnalogLabV"),
         {{"Analog Lab V Presets", true},
          {"Arturia Shared Resources", true},
          {"All Arturia Presets", false}}},
    };
    // Taken by value because the index pointer is filled in per case and the table itself is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.query.displayName);
        c.query.presetIndex = &index;
        std::vector<std::pair<std::string, bool>> got;
        for (const DiscoveredAssetFolder& folder : discover(c.query)) {
            got.emplace_back(folder.title, folder.isIncluded);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Two files one byte apart pin the boundary: 2,500,000,000 bytes is still ticked, 2,500,000,001 is
// not. Entry 0 is the system folder and entry 1 the home folder.
TEST_F(CompanionAssetsTest, AutoIncludeLimitIsInclusive) {
    writeSparse("/Library/Audio/Presets/Xfer Records/Serum Presets/Bank.bin", 2'500'000'000);
    writeSparse("~/Library/Audio/Presets/Xfer Records/Serum Presets/Bank.bin", 2'500'000'001);
    ScanStatsCache cache(layout.env());
    CompanionAssetQuery query = plugin("Serum", "com.xferrecords.Serum");
    query.statsCache = &cache;

    const auto folders = discover(query);
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_EQ(folders[0].sizeBytes, 2'500'000'000U);
    EXPECT_TRUE(folders[0].isIncluded);
    EXPECT_EQ(folders[1].sizeBytes, 2'500'000'001U);
    EXPECT_FALSE(folders[1].isIncluded);
}

TEST_F(CompanionAssetsTest, ReceiptFallbackOnlyWhenAllowedThenDisplayName) {
    // This shell script stands in for the receipt tool and answers by its first argument: the
    // package ID, then the package's files, then the install location. Joining location "/" with
    // the listed file leads to /Library/Application Support/Acme. The temporary stream closes at
    // the end of the statement, so the script is complete before anything runs it.
    const fs::path tool = layout.base() / "pkgutil";
    std::ofstream(tool) << "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "  --file-info) echo 'pkgid: com.acme.widget' ;;\n"
                           "  --files) echo 'Library/Application Support/Acme/data.bin' ;;\n"
                           "  --pkg-info) echo 'location: /' ;;\n"
                           "  *) exit 1 ;;\n"
                           "esac\n";
    // The script is started as a program, so it needs the execute bit.
    fs::permissions(tool, fs::perms(0755));
    layout.env().tools.pkgutil = tool;
    fill({"/Library/Application Support/Acme", "/Library/Audio/Presets/Widget",
          "~/Library/Audio/Presets/Widget", "/Library/Application Support/Widget",
          "~/Library/Application Support/Widget"});

    // With lookup off, the receipt is ignored and the display name finds four folders in both
    // roots.
    CompanionAssetQuery query = plugin("Widget", "com.acme.widget");
    EXPECT_EQ(titlesOf(discover(query)),
              (Titles{"Presets", "User Presets", "Support Data", "Support Data"}));
    // Only this flag changes between the two calls. The receipt now yields a folder, and the
    // display name entries disappear: they are a last resort, not an addition.
    query.includePkgutilLookup = true;
    EXPECT_EQ(titlesOf(discover(query)), (Titles{"Support & Skins"}));
}

// Names come from the bundle: one that is a path step up must not turn a rule
// into "all of /Library".
TEST_F(CompanionAssetsTest, NamesNeverClimbOutOfTheRuleFolder) {
    // The folders a climbing name would reach have files in them. If ".." were joined to
    // /Library/Audio/Presets, the result would be /Library/Audio, which would then show up as an
    // entry instead of being dropped as missing or empty.
    fill({"/Library/Audio", "/Library/Audio/Presets/Other", "/Library/Application Support",
          "~/Library/Audio/Presets"});
    CompanionAssetQuery query = plugin("..", "com.example.dotdot");
    query.vendorCandidates = {".."};
    EXPECT_TRUE(discover(query).empty());

    // The bundle ID selects the group and the name supplies the product folder, so this covers a
    // name with both a step up and a slash. Joined to the presets root it would lead back to that
    // root itself.
    query = plugin("../Presets", "com.xlnaudio.dotdot");  // XLN group, product from the name
    EXPECT_TRUE(discover(query).empty());
}

}  // namespace
}  // namespace tessavox
