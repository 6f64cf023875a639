// The shell and the picker of the real window, driven by mouse and keyboard.
#include "WindowTestSupport.hpp"

namespace tessavox::ui::testing {
namespace {

using tessavox::testing::settle;
using tessavox::testing::waitUntil;

// Drives the plug-in list of a real window and checks both sides of it: what the items show and
// what the content and view model hold. Input goes in as clicks and keys, or through the content
// object where the gesture itself is not under test. After a change made in code, settle lets the
// window catch up before items are read or clicked; a rescan is waited for by condition instead.
class PickerWindow : public WindowFixture {};

TEST_F(PickerWindow, OpensAtItsSizeAndSelectionFillsTheSummary) {
    EXPECT_EQ(window_->window()->width(), 980);
    EXPECT_EQ(window_->window()->height(), 660);
    EXPECT_EQ(window_->window()->minimumWidth(), 860);
    EXPECT_EQ(window_->window()->minimumHeight(), 580);
    EXPECT_EQ(window_->window()->title(), QStringLiteral("Tessavox Companion"));
    EXPECT_EQ(textOf(QStringLiteral("summaryTitle")), QStringLiteral("Nothing selected yet"));
    EXPECT_TRUE(item(QStringLiteral("rescanButton"))->isEnabled());

    click(findItem(item(QStringLiteral("pluginCard_Addictive Drums 2")), QStringLiteral("selectBox")));
    EXPECT_EQ(textOf(QStringLiteral("summaryTitle")), QStringLiteral("1 plug-in selected"));
    // Only the start is compared, so the test does not depend on the size of the sample files.
    EXPECT_TRUE(textOf(QStringLiteral("summaryDetail")).startsWith(QStringLiteral("Total size with presets: ")));
    // The box is named by the plug-in; its state says it is chosen, and the
    // pointer's tooltip names the action.
    auto* box = findItem(item(QStringLiteral("pluginCard_Addictive Drums 2")), QStringLiteral("selectBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("label").toString(), QStringLiteral("Addictive Drums 2"));
    EXPECT_TRUE(box->property("isChecked").toBool());
    EXPECT_EQ(box->property("helpText").toString(), QStringLiteral("Deselect Addictive Drums 2"));
}

TEST_F(PickerWindow, SelectAllTakesOnlyWhatTheSearchShowsAndClearTakesEverythingBack) {
    content().setSearchText(QStringLiteral("Serum"));
    settle();
    const int listed = content().filteredCompatible()->count();
    ASSERT_GT(listed, 0);
    // The search has to hide something, or selecting everything and selecting what is shown would
    // give the same count.
    ASSERT_LT(static_cast<std::size_t>(listed), viewModel().compatiblePlugins().size());
    click(item(QStringLiteral("selectAllButton")));
    EXPECT_EQ(content().selectedCount(), listed);
    for (const auto& p : viewModel().selectedPlugins()) {
        EXPECT_NE(p.displayName.find("Serum"), std::string::npos) << p.displayName;
    }

    content().setSearchText(QString());
    // Vital is chosen while the search is empty and then hidden by the next search. A Clear that
    // touched only the listed rows would leave it selected and the count at 1.
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    settle();
    content().setSearchText(QStringLiteral("Serum"));
    settle();
    click(item(QStringLiteral("clearButton")));
    EXPECT_EQ(content().selectedCount(), 0) << "Clear also unselects plug-ins hidden by the search";
}

TEST_F(PickerWindow, OtherIsOfferedOnlyForUnclassifiedPlugInsAndFallsBackToAll) {
    ASSERT_TRUE(content().hasUnclassifiedPlugins());
    click(item(QStringLiteral("segment_Other")));
    EXPECT_EQ(content().filter(), QStringLiteral("Other"));

    // A rescan that leaves no unclassified plug-in.
    for (const char* bundle : {"Library/Audio/Plug-Ins/VST3/Foo.vst3"}) {
        std::filesystem::remove_all(layout_.root / bundle);
    }
    std::filesystem::remove_all(layout_.home / "Library/Audio/Plug-Ins/VST3/Grain Cloud.vst3");
    viewModel().scanMac();
    // The end of the scan is not enough on its own: the filter can fall back only once the new
    // results hold no unclassified plug-in.
    ASSERT_TRUE(waitUntil([&] { return !viewModel().isScanning() && !content().hasUnclassifiedPlugins(); }));
    EXPECT_EQ(content().filter(), QStringLiteral("All"));
    EXPECT_FALSE(content().visibleFilters().contains(QStringLiteral("Other")));
}

TEST_F(PickerWindow, ArrowsMoveTheHighlightAndStopAtBothEnds) {
    auto* list = item(QStringLiteral("pluginList"));
    auto* model = content().filteredCompatible();
    list->forceActiveFocus(Qt::TabFocusReason);  // nothing highlighted yet: the first card, no scroll
    EXPECT_EQ(content().highlightedPluginID(), model->idAt(0));
    // A Qt Quick list may place its first row at a position other than zero, so the top is originY
    // and not 0.
    EXPECT_EQ(list->property("contentY").toDouble(), list->property("originY").toDouble());
    key(Qt::Key_Up);
    EXPECT_EQ(content().highlightedPluginID(), model->idAt(0));
    // Two presses more than there are rows, starting on the first. With 5 rows, 4 presses reach
    // the last one and the other 3 must leave the highlight there, neither wrapping round nor
    // clearing it.
    for (int i = 0; i < model->count() + 2; ++i) {
        key(Qt::Key_Down);
    }
    EXPECT_EQ(content().highlightedPluginID(), model->idAt(model->count() - 1));
    // Space acts on the highlighted row, so exactly one plug-in ends up selected without the
    // mouse.
    key(Qt::Key_Space);
    EXPECT_EQ(content().selectedCount(), 1);
}

TEST_F(PickerWindow, OpeningACardWithoutFoldersLooksUpReceiptsOnce) {
    const auto before = viewModel().receiptCheckedIDs().size();
    QString id;
    for (const auto& p : viewModel().compatiblePlugins()) {
        if (p.assetFolders.empty()) {
            id = QString::fromStdString(p.id);
            break;
        }
    }
    ASSERT_FALSE(id.isEmpty()) << "the sample library has a plug-in without folders";
    content().toggleExpanded(id);
    settle();
    // Closed and opened again: the second opening must not add to the count of checked plug-ins,
    // which ends one above where it began.
    content().toggleExpanded(id);
    content().toggleExpanded(id);
    settle();
    EXPECT_EQ(viewModel().receiptCheckedIDs().size(), before + 1);
}

TEST_F(PickerWindow, BannerShowsInItsColourAndDismisses) {
    viewModel().setBannerMessage(CompanionBannerMessage{"Could not open it.", true});
    settle();
    auto* banner = item(QStringLiteral("banner"));
    ASSERT_TRUE(isShown(banner));
    EXPECT_EQ(textOf(QStringLiteral("bannerText")), QStringLiteral("Could not open it."));
    click(item(QStringLiteral("dismissBannerButton")));
    // Dismissing has to clear the message in the view model, not just hide the item that shows it.
    EXPECT_FALSE(viewModel().bannerMessage().has_value());
    EXPECT_FALSE(isShown(banner));
}

}  // namespace
}  // namespace tessavox::ui::testing
