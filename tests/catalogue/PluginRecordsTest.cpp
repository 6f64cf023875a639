#include <gtest/gtest.h>

#include <clocale>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/catalogue/PluginRecordsJson.hpp"

using namespace tessavox;

namespace {
DiscoveredAssetFolder folder(const std::string& title, bool included, std::uint64_t size = 10) {
    DiscoveredAssetFolder f;
    f.id = "/x/" + title + "->" + title;
    f.title = title;
    f.sizeBytes = size;
    f.fileCount = 2;
    f.isIncluded = included;
    return f;
}
}  // namespace

TEST(PluginRecords, FriendlySubtitle) {
    struct Case {
        std::vector<DiscoveredAssetFolder> folders;
        std::optional<std::string> reason;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, "Ready to send"},
        {{folder("A", false)}, std::nullopt, "Ready to send"},
        {{folder("Presets", true)}, std::nullopt, "Includes Presets"},
        {{folder("A", true), folder("X", false), folder("B", true)}, std::nullopt, "Includes A & B"},
        {{folder("A", true), folder("B", true), folder("C", true)}, std::nullopt, "Includes A & B +1 more"},
        {{folder("A", true), folder("B", true), folder("C", true), folder("D", true)}, std::nullopt,
         "Includes A & B +2 more"},
        {{folder("A", true)}, "Needs hardware.", "Needs hardware."},
    };
    for (const auto& c : cases) {
        DiscoveredMacPlugin p;
        p.assetFolders = c.folders;
        p.incompatibilityReason = c.reason;
        EXPECT_EQ(p.friendlySubtitle(), c.expected);
    }
}

TEST(PluginRecords, TotalsCountOnlyIncludedFolders) {
    DiscoveredMacPlugin p;
    p.bundleSizeBytes = 1000;
    p.assetFolders = {folder("A", true, 5), folder("B", false, 7), folder("C", true, 11)};
    EXPECT_EQ(p.totalSelectedBytes(), 1016u);
    EXPECT_EQ(p.totalIncludedAssetFiles(), 4);
    EXPECT_EQ(p.includedAssetFolders().size(), 2u);
    for (auto& f : p.assetFolders) {
        f.isIncluded = false;
    }
    EXPECT_EQ(p.totalSelectedBytes(), 1000u);
}

TEST(PluginRecords, FormattedFileCount) {
    std::setlocale(LC_ALL, "C");
    DiscoveredAssetFolder f;
    const std::vector<std::tuple<std::int64_t, bool, std::string>> cases = {
        {3000, true, "3,000+ files"}, {1, false, "1 file"}, {0, false, "0 files"},
        {12, false, "12 files"},      {1, true, "1+ files"}, {45000, false, "45,000 files"}};
    for (const auto& [count, capped, expected] : cases) {
        f.fileCount = count;
        f.fileCountCapped = capped;
        EXPECT_EQ(f.formattedFileCount(), expected);
    }
}

TEST(PluginRecords, RawValuesAndIdentity) {
    EXPECT_EQ(companionPluginFilterFromRawValue("Instruments"), CompanionPluginFilter::synths);
    EXPECT_EQ(companionPluginFilterFromRawValue("synths"), std::nullopt);
    EXPECT_EQ(companionPluginFilterFromRawValue("instruments"), std::nullopt);
    EXPECT_EQ(macPluginCategoryFromRawValue("effect"), MacPluginCategory::effect);
    EXPECT_EQ(macPluginCategoryFromRawValue("Effect"), std::nullopt);
    EXPECT_EQ(pluginRecordID("/L/Serum.vst3", std::nullopt), "/L/Serum.vst3|installed");
    EXPECT_EQ(pluginRecordID("/T/Serum.vst3", "Serum.dmg"), "/T/Serum.vst3|Serum.dmg");

    DiscoveredMacPlugin a;
    DiscoveredMacPlugin b = a;
    b.isSelected = true;
    EXPECT_NE(a, b);
}

TEST(PluginRecords, JsonLeavesOutAbsentOptionals) {
    DiscoveredMacPlugin p;
    p.id = "x|installed";
    p.category = MacPluginCategory::instrument;
    p.assetFolders = {folder("A", true)};
    auto j = toJson(p);
    EXPECT_FALSE(j.contains("vendorName"));
    EXPECT_FALSE(j.contains("incompatibilityReason"));
    EXPECT_FALSE(j.contains("fromInstallerName"));
    EXPECT_EQ(j["category"], "instrument");
    EXPECT_EQ(j["assetFolders"][0]["title"], "A");
    p.vendorName = "u-he";
    EXPECT_EQ(toJson(p)["vendorName"], "u-he");
}
