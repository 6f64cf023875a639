/*
 * Checks where a folder picked by hand ends up and what record is made for it. The mapping turns a
 * Mac path and the plug-in's names into a path relative to the Library, and the record builder
 * combines such a path with measured statistics. The two are tested separately, and the tests
 * create none of the folders they name.
 */
#include "MacCompanion/assets/CustomFolder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;

// Leaves the other fields at their defaults. A missing vendor and an empty one are different
// inputs, and the table covers both.
DiscoveredMacPlugin discovered(std::string name, std::optional<std::string> vendor) {
    DiscoveredMacPlugin p;
    p.displayName = std::move(name);
    p.vendorName = std::move(vendor);
    return p;
}

TEST(CustomFolderDestination, FollowsTheMacFolderItCameFrom) {
    const fixtures::FakeMacLayout layout;
    const auto diva = discovered("Diva", "u-he");
    struct Case {
        fs::path folder;
        DiscoveredMacPlugin plugin;
        std::string expected;
    };
    // A path inside the system or home Library keeps its part after "Library/". Below
    // /Users/Shared, Spectrasonics moves to Application Support and other folders keep "Shared/".
    // Anything else goes to Audio/Presets, then vendor, plug-in name and the folder's last part.
    // Dots are resolved first: Maker/../Other/./Bank/ becomes Other/Bank.
    const Case cases[] = {
        {layout.path("/Library/Audio/Presets/Maker/Bank"), diva, "Audio/Presets/Maker/Bank"},
        {layout.path("~/Library/Audio/Presets/Maker"), diva, "Audio/Presets/Maker"},
        {layout.path("~/Library/Audio/Presets/Maker/../Other/./Bank/"), diva,
         "Audio/Presets/Other/Bank"},
        {layout.path("/System/Volumes/Data/Library/Application Support/X"), diva,
         "Application Support/X"},
        {layout.path("/Users/Shared/Spectrasonics/STEAM/Keyscape"), diva,
         "Application Support/Spectrasonics/STEAM/Keyscape"},
        {layout.path("/Users/Shared/Spectrasonics"), diva, "Application Support/Spectrasonics"},
        {layout.path("/Users/Shared/Kontakt Libraries/Strings"), diva,
         "Shared/Kontakt Libraries/Strings"},
        {layout.path("~/Documents/MyBank"), diva, "Audio/Presets/u-he/Diva/MyBank"},
        {layout.path("~/Documents/MyBank"), discovered("Diva", std::nullopt),
         "Audio/Presets/Diva/MyBank"},
        {layout.path("~/Documents/MyBank"), discovered("Diva", ""), "Audio/Presets/Diva/MyBank"},
        // The vendor only counts when it differs from the name beyond letter case.
        {layout.path("~/Documents/MyBank"), discovered("Serum", "SERUM"), "Audio/Presets/Serum/MyBank"},
        // A "/" in a name must not add a folder level.
        {layout.path("~/Documents/MyBank"), discovered("A/B Box", "Maker/Co"),
         "Audio/Presets/Maker-Co/A-B Box/MyBank"},
        // Library folders of other users are not this user's Library.
        {layout.path("/Users/other/Library/Presets"), discovered("Diva", std::nullopt),
         "Audio/Presets/Diva/Presets"},
        {layout.path("/LibraryX/Bank"), discovered("Diva", std::nullopt), "Audio/Presets/Diva/Bank"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapCustomFolderDestination(layout.env(), c.folder, c.plugin), c.expected)
            << c.folder;
    }
}

TEST(CustomFolderRecord, IsIncludedAndNamedAfterTheFolder) {
    const FolderStatistics stats{1234, 50000, true};
    // The "./" and the trailing slash have to be removed before the title is made. The file name
    // of a path ending in a slash is empty, which would leave the title without "MyBank".
    const auto folder =
        makeCustomAssetFolder("/data/Banks/./MyBank/", "Audio/Presets/Diva/MyBank", stats);
    EXPECT_EQ(folder.id, "custom|/data/Banks/MyBank->Audio/Presets/Diva/MyBank");
    EXPECT_EQ(folder.title, "Custom: MyBank");
    EXPECT_EQ(folder.sourceURL, fs::path("/data/Banks/MyBank"));
    EXPECT_EQ(folder.sizeBytes, 1234u);
    EXPECT_EQ(folder.fileCount, 50000);
    // The capped flag and the count are carried over unchanged, so a partial count stays
    // recognizable in the record.
    EXPECT_TRUE(folder.fileCountCapped);
    EXPECT_TRUE(folder.isIncluded);
    EXPECT_FALSE(folder.preserveExistingFiles);
    EXPECT_TRUE(folder.extraSources.empty());
}

}  // namespace
}  // namespace tessavox
