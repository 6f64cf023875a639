/*
 * Compares the strings built by the functions in CompanionTexts.hpp with the exact English the
 * companion window is expected to show. No window or fixture takes part and the tests share no
 * state, so they can run in any order. Inputs sit where the wording changes: zero, one and several
 * items, an empty search, no device size, and a count of zero, some or all registered plug-ins. A
 * changed word, dash or ellipsis in the texts fails here and has to be changed in both places.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ui/CompanionTexts.hpp"

namespace tessavox::ui {
namespace {

TEST(CompanionTexts, CountsAndPlurals) {
    // Both sides are plain strings, so functions with quite different parameters fit in one table.
    // The calls all run while the array is being built, before the loop starts.
    struct Case {
        std::string actual;
        std::string expected;
    };
    // Sizes use decimal units: 1'200'000'000 bytes read as 1.2 GB, where division by 1024 three
    // times would give about 1.1. Whole values drop the decimal, so 64'000'000'000 reads 64 GB,
    // and 12.345 is cut to one place.
    const Case cases[] = {
        {selectionSummaryTitle(0), "Nothing selected yet"},
        {selectionSummaryTitle(1), "1 plug-in selected"},
        {selectionSummaryTitle(3), "3 plug-ins selected"},
        {selectionSummaryDetail(0, 0), "Check any plug-ins on the left to begin."},
        {selectionSummaryDetail(2, 1'200'000'000), "Total size with presets: 1.2 GB"},
        {sendButtonLabel(0), "Select Plug-ins First"},
        {sendButtonLabel(1), "Send 1 Plug-in Now"},
        {sendButtonLabel(2), "Send 2 Plug-ins Now"},
        {folderButtonLabel(2, true), "2 folders"},
        {folderButtonLabel(1, true), "1 folder"},
        {folderButtonLabel(0, true), "0 folders"},
        {folderButtonLabel(0, false), "Add Presets"},
        {sharedBySelectedText(1), ""},
        {sharedBySelectedText(2), "Shared by 2 selected (counted once)"},
        {incompatibleSectionHeader(4), "Not compatible with iPad or iPhone (4)"},
        {vendorMenuItem("Xfer Records", 3), "Xfer Records (3)"},
        {emptyListTitle(""), "No compatible plug-ins found yet"},
        {emptyListTitle("Serum"), "No matches for \"Serum\""},
        {deviceStatusText(std::nullopt), "Ready to receive"},
        {deviceStatusText(64'000'000'000), "Ready \u00b7 64 GB free"},
        {sendingTitle("Studio iPad"), "Sending to Studio iPad\u2026"},
        {speedText(12.345), "12.3 MB/s"},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(CompanionTexts, CompletionTitleAndTheThreeSummarySentences) {
    EXPECT_EQ(completedTitle(0, "Studio iPad"), "Finished with Notes");
    EXPECT_EQ(completedTitle(2, "Studio iPad"), "Sent to Studio iPad!");
    // The second number against the first picks the sentence: 0 of 5 says nothing was registered,
    // 3 of 5 names both counts, 5 of 5 names just one.
    EXPECT_EQ(completionSummaryText(5, 0, 12, "Studio iPad"),
              "Transferred 12 files, but no new plug-ins were registered on Studio iPad.");
    EXPECT_EQ(completionSummaryText(5, 3, 40, "Studio iPad"),
              "Imported 3 of 5 plug-ins (40 files). Open Tessavox on your iPad or iPhone to check them.");
    EXPECT_EQ(completionSummaryText(5, 5, 1200, "Studio iPad"),
              "Transferred 5 plug-ins (1200 files). Open Tessavox on your iPad or iPhone to try them.");
    EXPECT_EQ(completionSummaryText(1, 1, 7, "Studio iPad"),
              "Transferred 1 plug-in (7 files). Open Tessavox on your iPad or iPhone to try them.");
}

TEST(CompanionTexts, ExportCardAndBanners) {
    EXPECT_EQ(exportDescription(0, 0),
              "Creates one ready-to-open .tessavox file with all selected plug-ins and presets inside. Tap it on "
              "your iPad and everything installs automatically.");
    EXPECT_EQ(exportDescription(1, 1'200'000'000),
              "Creates one ready-to-open .tessavox file (~1.2 GB) with your selected plug-ins and presets inside.");
    // The whole-number part: never rounded up to look finished.
    EXPECT_EQ(exportPercentText(0.987), "98%");
    EXPECT_EQ(exportPercentText(0.0), "0%");
    EXPECT_EQ(exportPercentText(1.0), "100%");
    EXPECT_EQ(savedPackageBanner("Serum.tessavox", {}),
              "Saved Serum.tessavox \u2014 open or AirDrop it to your iPad or iPhone!");
    EXPECT_EQ(savedPackageBanner("Serum.tessavox", {"A", "B"}),
              "Saved Serum.tessavox \u2014 open or AirDrop it to your iPad or iPhone! Note: A B");
    EXPECT_EQ(fallbackSavedPackageBanner("Serum.tessavox"),
              "Saved Serum.tessavox \u2014 open it on your iPad or iPhone via Files or iCloud Drive.");
    // Without notes this text is empty, whereas the saved-package banner above still reports the
    // saved file.
    EXPECT_EQ(airDropBanner({}), "");
    EXPECT_EQ(airDropBanner({"A", "B"}), "Package sent to AirDrop. Note: A B");
}

}  // namespace
}  // namespace tessavox::ui
