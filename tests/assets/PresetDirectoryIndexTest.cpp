/*
 * Checks the lookup tables built from the preset folders on disk. Names are reduced to normalized
 * keys, so different spellings of a vendor meet in one entry list. The system and home preset
 * roots fill one table by top folder and one by vendor and plug-in, and Arturia's presets have a
 * table of their own. Folders are created first, because build() records what exists when it is
 * called.
 */
#include "MacCompanion/assets/PresetDirectoryIndex.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MacCompanion/platform/Paths.hpp"
#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using Entry = PresetDirectoryIndex::Entry;

TEST(PresetDirectoryIndex, NormalizeKey) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Keys are lowercase, without spaces, punctuation or symbols, and without a company ending:
    // "Valhalla DSP, LLC" becomes "valhalladsp". Letters outside ASCII are kept and lowercased
    // too. A name made only of punctuation yields an empty key.
    const Case cases[] = {
        {"Xfer Records", "xferrecords"},
        {"XferRecords", "xferrecords"},
        {"Valhalla DSP, LLC", "valhalladsp"},
        {"Valhalla DSP LLC", "valhalladsp"},
        {"u-he", "uhe"},
        {"Serum 2 Presets", "serum2presets"},
        {"Foo Inc", "foo"},
        {"Foo, Inc.", "foo"},
        {"FOO", "foo"},
        {"Foo Ltd.", "foo"},
        {"Klang GmbH", "klang"},
        {"Sound Co.", "sound"},
        {"ÜBER Synth™", "übersynth"},
        {"Ω-Wave_2", "ωwave2"},
        {"--- !!", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PresetDirectoryIndex::normalizeKey(c.input), c.expected) << c.input;
    }
}

TEST(PresetDirectoryIndex, IndexesBothRootsTwoLevelsDeepLibraryFirst) {
    fixtures::FakeMacLayout layout;
    // The returned path is the plug-in folder, so its parent is the vendor folder expected below.
    const fs::path sys = layout.makeFolder("/Library/Audio/Presets/Xfer Records/Serum Presets");
    const fs::path user = layout.makeFolder("~/Library/Audio/Presets/XferRecords/Serum Presets");
    // None of these may enter the index: a third level, dot folders on either level, a name whose
    // key is empty, and plain files.
    layout.makeFolder("/Library/Audio/Presets/Xfer Records/Serum Presets/Deep Folder");
    layout.makeFolder("/Library/Audio/Presets/.Hidden Vendor/Thing");
    layout.makeFolder("/Library/Audio/Presets/Xfer Records/.hidden");
    layout.makeFolder("/Library/Audio/Presets/---");
    layout.writeFile("/Library/Audio/Presets/Loose File.txt", "");
    layout.writeFile("/Library/Audio/Presets/Xfer Records/Loose.fxp", "");

    const auto index = PresetDirectoryIndex::build(layout.env());

    ASSERT_EQ(index.byDirectFolder.size(), 1u);
    // Both spellings share the key "xferrecords", with the system entry before the home entry. The
    // flag marks the home root, and the vendor field is empty because these are top folders.
    EXPECT_EQ(index.byDirectFolder.at("xferrecords"),
              (std::vector<Entry>{{"", "Xfer Records", sys.parent_path(), false},
                                  {"", "XferRecords", user.parent_path(), true}}));
    ASSERT_EQ(index.byVendorAndPlugin.size(), 1u);
    ASSERT_EQ(index.byVendorAndPlugin.at("xferrecords").size(), 1u);
    EXPECT_EQ(index.byVendorAndPlugin.at("xferrecords").at("serumpresets"),
              (std::vector<Entry>{{"Xfer Records", "Serum Presets", sys, false},
                                  {"XferRecords", "Serum Presets", user, true}}));
    EXPECT_TRUE(index.arturiaPresetsByNorm.empty());
}

TEST(PresetDirectoryIndex, MissingRootsGiveAnEmptyIndex) {
    fixtures::FakeMacLayout layout;
    const auto index = PresetDirectoryIndex::build(layout.env());
    EXPECT_TRUE(index.byDirectFolder.empty());
    EXPECT_TRUE(index.byVendorAndPlugin.empty());
    EXPECT_TRUE(index.arturiaPresetsByNorm.empty());
}

// This table holds one folder per key, unlike the lists above, so two names that differ only in
// case compete. The nested "Factory", the dot folder and the text file get no key.
TEST(PresetDirectoryIndex, ArturiaFirstListedFolderWinsAKey) {
    fixtures::FakeMacLayout layout;
    const fs::path root = layout.makeFolder("/Library/Arturia/Presets");
    fs::create_directory(root / "Pigments");
    // On a file system that ignores case this finds the existing folder and creates nothing, so a
    // single name is left.
    fs::create_directory(root / "PIGMENTS");
    fs::create_directory(root / "Mini V");
    fs::create_directory(root / "Mini V" / "Factory");
    fs::create_directory(root / ".hidden");
    layout.writeFile("/Library/Arturia/Presets/Analog Lab.txt", "");

    // Whichever of the two alike names the system lists first keeps the key.
    const auto listing = paths::listDirectory(root);
    ASSERT_TRUE(listing);
    // The expected winner is read from the disk, because listing order depends on the file system.
    std::string firstPigments;
    for (const auto& e : *listing) {
        if (firstPigments.empty() && (e.name == "Pigments" || e.name == "PIGMENTS")) {
            firstPigments = e.name;
        }
    }

    const auto index = PresetDirectoryIndex::build(layout.env());
    using Named = PresetDirectoryIndex::NamedFolder;
    const std::map<std::string, Named> expected{
        {"pigments", {firstPigments, root / firstPigments}},
        {"miniv", {"Mini V", root / "Mini V"}},
    };
    EXPECT_EQ(index.arturiaPresetsByNorm, expected);
    EXPECT_TRUE(index.byDirectFolder.empty());
}

}  // namespace
}  // namespace tessavox
