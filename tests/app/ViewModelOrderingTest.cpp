// The view model with background work held at the test's command: which
// result arrives when is the test's choice, so the generation guard, the
// flags and the list rules are checked for every order that matters.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "ViewModelTestSupport.hpp"
#include "support/CatalogueRecords.hpp"

namespace tessavox {
namespace {

using testing::namesOf;
using testing::ScriptedFolderChooser;
using testing::ScriptedWork;
using testing::waitForQuiet;
using testing::waitUntil;

// Runs a real CompanionViewModel against scripted background work: a test starts an operation,
// waits until the worker side has entered it, then delivers the result, a detection or the end of
// a check in the order it wants to examine. Scans and compatibility checks are addressed by call
// index, counted separately, so a test waits for call n before answering it. Expectations follow a
// waitUntil or waitForQuiet because results reach the model through the event loop. The last test
// replaces the script with plain functions that throw.
DiscoveredMacPlugin record(const std::string& name, bool compatible = true,
                           std::optional<std::string> installer = std::nullopt) {
    // The path depends on the installer and the id is built from path and installer, so an
    // installed and a dropped plug-in of the same name are different records. Calling
    // record("Beta").id again later names the entry already listed.
    auto p = fixtures::pluginAt(
        name, (installer ? "/tmp/TessavoxDrop-x/Plugins/" : "/Library/Audio/Plug-Ins/VST3/") +
                  name + ".vst3");
    p.id = pluginRecordID(p.bundleURL, installer);
    p.fromInstallerName = installer;
    p.hasAppleSilicon = compatible;
    p.incompatibilityReason =
        compatible ? std::nullopt : std::optional<std::string>(std::string(kIntelOnlyReason));
    // Dropped compatible plug-ins start out selected, installed ones do not. namesOf marks a
    // selected name with a star, so record("Zeta", true, "Synths.dmg") reads "Zeta*" while
    // record("Alpha") reads "Alpha".
    p.isSelected = compatible && installer.has_value();
    return p;
}

class ViewModelOrdering : public ::testing::Test {
  protected:
    ViewModelOrdering()
        : model_(
              std::make_unique<CompanionViewModel>(HostEnvironment{}, script_->work(), chooser_)) {}
    ~ViewModelOrdering() override {
        // Held work must be let go first: destroying the model waits for running background work,
        // so a reset before the shutdown could wait on a call that the test still holds.
        script_->shutdown();
        model_.reset();
    }

    // Scans and delivers; the check that follows is left running.
    void scanTo(InstalledScanResult result) {
        // Read before scanMac, since calls count from 0: with one scan already made this is 1, the
        // index the new scan will get.
        const int call = script_->scanCalls();
        model_->scanMac();
        // A failed ASSERT leaves this helper only, not the test that called it, so the lines after
        // scanTo still run in the test.
        ASSERT_TRUE(script_->waitForScanCall(call));
        script_->deliverScan(call, std::move(result));
        ASSERT_TRUE(waitUntil([&] { return !model_->isScanning(); }));
    }

    CompanionViewModel& model() { return *model_; }

    // Declared before model_ because members are initialised in declaration order and the
    // constructor hands script_->work() and chooser_ to the model. Moved below model_, both
    // pointers would still be uninitialised at that point.
    std::shared_ptr<ScriptedWork> script_ = std::make_shared<ScriptedWork>();
    std::shared_ptr<ScriptedFolderChooser> chooser_ = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<CompanionViewModel> model_;
};

TEST_F(ViewModelOrdering, TheNewerOfTwoQuickScansWins) {
    QSignalSpy scanning(model_.get(), &CompanionViewModel::isScanningChanged);
    // Each scan is let in before the next starts, so call n is scan n.
    model().scanMac();
    ASSERT_TRUE(script_->waitForScanCall(0));
    model().scanMac();
    ASSERT_TRUE(script_->waitForScanCall(1));
    // The generation counts scans started, not scans finished: it is already 2 although neither
    // result has arrived.
    EXPECT_EQ(model().scanGeneration(), 2);

    // The first scan's result arrives while the second runs: nothing changes.
    script_->deliverScan(0, {{record("Old")}, {}});
    // Two results were outstanding, so a count of 1 proves that the old one was taken in and
    // discarded. Without this wait the expectations below would also hold if it had simply not
    // arrived yet.
    ASSERT_TRUE(waitUntil([&] { return model().pendingBackgroundResults() == 1; }));
    EXPECT_TRUE(model().compatiblePlugins().empty());
    EXPECT_TRUE(model().isScanning());

    script_->deliverScan(1, {{record("New")}, {record("Intel", false)}});
    ASSERT_TRUE(waitUntil([&] { return !model().isScanning(); }));
    EXPECT_EQ(namesOf(model().compatiblePlugins()), std::vector<std::string>{"New"});
    EXPECT_EQ(namesOf(model().incompatiblePlugins()), std::vector<std::string>{"Intel"});
    EXPECT_TRUE(model().isCheckingCompatibility());
    // The second scanMac found the flag already up and the outdated result left it up, so neither
    // emitted a change.
    EXPECT_EQ(scanning.count(), 2);  // on once, off once
    // Check 0 belongs to the second scan: the discarded result started none. It receives the
    // compatible plug-ins, so "Intel" is not among them.
    ASSERT_TRUE(script_->waitForPaceCall(0));
    EXPECT_EQ(namesOf(script_->paceCallPlugins(0)), std::vector<std::string>{"New"});
    script_->finishPace(0);
    ASSERT_TRUE(waitForQuiet(model()));
    EXPECT_FALSE(model().isCheckingCompatibility());
}

TEST_F(ViewModelOrdering, DetectionsMoveThePluginOnlyWhileTheirScanIsCurrent) {
    // Zed is delivered before Ant on purpose; the expected order after the detection is Ant, Beta,
    // Zed, which shows that a moved plug-in leaves the incompatible list sorted by name.
    scanTo({{record("Alpha"), record("Beta"), record("Gamma")},
            {record("Zed", false), record("Ant", false)}});
    ASSERT_TRUE(script_->waitForPaceCall(0));
    // Beta is selected first so that the later expectation of a cleared selection has something to
    // clear.
    model().toggleSelection(model().compatiblePlugins()[1].id);
    ASSERT_TRUE(model().compatiblePlugins()[1].isSelected);
    // Created after the scan so that its own list change is not counted. Of the three reports
    // below, only the first may emit: the second finds Beta already moved and the third names an
    // unknown id.
    QSignalSpy incompatibleChanged(model_.get(), &CompanionViewModel::incompatiblePluginsChanged);

    const std::string beta = record("Beta").id;
    script_->detect(0, beta, std::string(kPaceReason));
    script_->detect(0, beta, std::string(kPaceReason));         // a second report of the same one
    script_->detect(0, record("Vanished").id, "never listed");  // not in the list
    script_->finishPace(0);
    ASSERT_TRUE(waitForQuiet(model()));

    EXPECT_EQ(namesOf(model().compatiblePlugins()), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(namesOf(model().incompatiblePlugins()),
              (std::vector<std::string>{"Ant", "Beta", "Zed"}));
    const auto& moved = model().incompatiblePlugins()[1];
    EXPECT_FALSE(moved.isSelected);
    EXPECT_TRUE(moved.usesLikelyUnsupportedDRM);
    EXPECT_EQ(moved.incompatibilityReason, std::string(kPaceReason));
    EXPECT_EQ(incompatibleChanged.count(), 1);
    EXPECT_FALSE(model().isCheckingCompatibility());

    // A check of an older scan reports after a rescan: dropped, and it does not
    // clear the newer check's flag either.
    scanTo({{record("Alpha"), record("Gamma")}, {}});
    ASSERT_TRUE(script_->waitForPaceCall(1));
    model().scanMac();
    ASSERT_TRUE(script_->waitForScanCall(2));
    script_->deliverScan(2, {{record("Alpha"), record("Gamma")}, {}});
    ASSERT_TRUE(script_->waitForPaceCall(2));
    script_->detect(1, record("Alpha").id, std::string(kPaceReason));
    script_->finishPace(1);
    // Checks 1 and 2 were both outstanding; at 1 the outdated check has been processed and only
    // the current one remains. Alpha must still be compatible, although the detection named an id
    // that the new list contains too.
    ASSERT_TRUE(waitUntil([&] { return model().pendingBackgroundResults() == 1; }));
    EXPECT_EQ(namesOf(model().compatiblePlugins()), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_TRUE(model().isCheckingCompatibility());
    script_->finishPace(2);
    ASSERT_TRUE(waitForQuiet(model()));
    EXPECT_FALSE(model().isCheckingCompatibility());
}

TEST_F(ViewModelOrdering, RescanKeepsSelectionAndInstallerPluginsOnTop) {
    // Results are keyed by the file name of the dropped path, so "/downloads/Synths.dmg" finds
    // this entry. The second member is the staging directory the plug-ins were unpacked to.
    script_->unpackResults["Synths.dmg"] = {
        {record("Zeta", true, "Synths.dmg"), record("Relic", false, "Synths.dmg")},
        "/tmp/TessavoxDrop-x"};
    scanTo({{record("Alpha"), record("Beta"), record("Gone")}, {}});
    model().toggleSelection(record("Alpha").id);
    model().toggleSelection(record("Gone").id);
    model().importDroppedFiles(std::vector<std::filesystem::path>{"/downloads/Synths.dmg"});
    ASSERT_TRUE(waitUntil([&] { return !model().isUnpackingDrop(); }));
    // Zeta goes above the scanned plug-ins and is selected from the start; the stars on Alpha and
    // Gone come from the two toggles.
    EXPECT_EQ(namesOf(model().compatiblePlugins()),
              (std::vector<std::string>{"Zeta*", "Alpha*", "Beta", "Gone*"}));
    EXPECT_EQ(namesOf(model().incompatiblePlugins()), std::vector<std::string>{"Relic"});

    // "Gone" left the disk; the scan lists the others in name order.
    model().scanMac();
    ASSERT_TRUE(script_->waitForScanCall(1));
    script_->deliverScan(
        1, {{record("Alpha"), record("Beta"), record("Yak")}, {record("Intel", false)}});
    ASSERT_TRUE(waitUntil([&] { return !model().isScanning(); }));
    // Zeta stays although no scan lists it, Alpha keeps its star through its id, Gone disappears
    // along with its selection, and Yak arrives unselected.
    EXPECT_EQ(namesOf(model().compatiblePlugins()),
              (std::vector<std::string>{"Zeta*", "Alpha*", "Beta", "Yak"}));
    // Incompatible plug-ins of installers are not carried over.
    EXPECT_EQ(namesOf(model().incompatiblePlugins()), std::vector<std::string>{"Intel"});
    // The list model and the variant list must follow the same four entries as the plain vector.
    EXPECT_EQ(model().compatibleModel()->rowCount(), 4);
    EXPECT_EQ(model().compatiblePluginsVariant().size(), 4);
}

TEST_F(ViewModelOrdering, ImportMessagesAndBanners) {
    script_->unpackResults["Good.zip"] = {{record("Good", true, "Good.zip")},
                                          "/tmp/TessavoxDrop-g"};
    script_->unpackResults["Also.pkg"] = {
        {record("Also", true, "Also.pkg"), record("Other", true, "Also.pkg")},
        "/tmp/TessavoxDrop-a"};
    auto intel = record("OldSynth", false, "Old.dmg");
    script_->unpackResults["Old.dmg"] = {{intel}, "/tmp/TessavoxDrop-o"};
    auto noReason = record("Quiet", false, "Quiet.dmg");
    // Without a reason of its own to show, this plug-in makes the banner fall back to the general
    // text, whereas Old.dmg shows the reason of its record.
    noReason.incompatibilityReason.reset();
    script_->unpackResults["Quiet.dmg"] = {{noReason}, "/tmp/TessavoxDrop-q"};
    script_->unpackResults["Empty.zip"] = {{}, "/tmp/TessavoxDrop-e"};

    struct Case {
        std::vector<std::filesystem::path> drop;
        std::optional<CompanionBannerMessage> banner;
    };
    const std::string added = std::string(CompanionViewModel::kAddedBannerSuffix);
    // Broken, Bad1 and Bad2 have no scripted result, so unpacking them fails. One success
    // outweighs failures: Broken with Good reports just "Added Good". When both files fail, their
    // messages are joined with a space. Empty.zip unpacks without error but yields nothing, and
    // leaves no banner.
    const Case cases[] = {
        {{"/d/Broken.zip", "/d/Good.zip"}, CompanionBannerMessage{"Added Good" + added, false}},
        {{"/d/Also.pkg"}, CompanionBannerMessage{"Added Also, Other" + added, false}},
        {{"/d/Old.dmg"}, CompanionBannerMessage{std::string(kIntelOnlyReason), true}},
        {{"/d/Quiet.dmg"},
         CompanionBannerMessage{std::string(CompanionViewModel::kNothingCompatibleBanner), true}},
        {{"/d/Bad1.zip", "/d/Bad2.zip"},
         CompanionBannerMessage{"No plug-ins found in Bad1.zip. No plug-ins found in Bad2.zip.",
                                true}},
        {{"/d/Empty.zip"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<QString> statuses;
        // The lambda refers to statuses, which lives for one pass of the loop, so the connection
        // has to be removed before the pass ends; otherwise the next import would write to a
        // destroyed vector.
        QObject::connect(model_.get(), &CompanionViewModel::dropStatusMessageChanged, model_.get(),
                         [&] { statuses.push_back(model().dropStatusMessageString()); });
        model().importDroppedFiles(c.drop);
        EXPECT_TRUE(model().isUnpackingDrop());
        // The banner of the previous case must be gone as soon as a new import starts, before the
        // event loop has run.
        EXPECT_EQ(model().bannerMessage(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return !model().isUnpackingDrop(); }));
        QObject::disconnect(model_.get(), &CompanionViewModel::dropStatusMessageChanged,
                            model_.get(), nullptr);
        EXPECT_FALSE(model().isUnpackingDrop());
        EXPECT_EQ(model().dropStatusMessage(), std::nullopt);
        EXPECT_EQ(model().bannerMessage(), c.banner) << c.drop.front();
        // For the first case the sequence is "Opening Broken.zip…", "Unpacking Broken.zip…",
        // "Unpacking Good.zip…" and an empty string: the opening line names the first file alone,
        // and the empty one marks the message being cleared.
        std::vector<QString> expected{QStringLiteral("Opening ") +
                                      QString::fromStdString(c.drop.front().filename().string()) +
                                      QChar(0x2026)};
        for (const auto& url : c.drop) {
            expected.push_back(QStringLiteral("Unpacking ") +
                               QString::fromStdString(url.filename().string()) + QChar(0x2026));
        }
        expected.emplace_back();
        EXPECT_EQ(statuses, expected);
    }
    // New plug-ins go on top, in their order; the incompatible ones too.
    EXPECT_EQ(namesOf(model().compatiblePlugins()),
              (std::vector<std::string>{"Also*", "Other*", "Good*"}));
    EXPECT_EQ(namesOf(model().incompatiblePlugins()),
              (std::vector<std::string>{"Quiet", "OldSynth"}));
    // Each import with a compatible plug-in checked only its own new ones.
    ASSERT_TRUE(script_->waitForPaceCall(1));
    // (The two checks' threads may register in either order.)
    const std::set<std::vector<std::string>> checked{namesOf(script_->paceCallPlugins(0)),
                                                     namesOf(script_->paceCallPlugins(1))};
    EXPECT_EQ(checked, (std::set<std::vector<std::string>>{{"Good*"}, {"Also*", "Other*"}}));
    EXPECT_EQ(script_->paceCallCount(), 2);
    // Imports do not advance the generation, so a drop does not outdate a check that is already
    // running.
    EXPECT_EQ(model().scanGeneration(), 0);
    // An empty drop must return without raising the flag, since no result would follow to take it
    // down.
    model().importDroppedFiles(std::vector<std::filesystem::path>{});
    EXPECT_FALSE(model().isUnpackingDrop());
}

TEST_F(ViewModelOrdering, OverlappingImportsKeepTheFlagsUntilTheLastEnds) {
    script_->unpackResults["A.zip"] = {{record("A", true, "A.zip")}, "/tmp/TessavoxDrop-1"};
    script_->unpackResults["B.zip"] = {{record("B", true, "B.zip")}, "/tmp/TessavoxDrop-2"};
    // Must be set before the import starts, or A could be unpacked before the hold takes effect.
    script_->holdUnpack("A.zip");
    model().importDroppedFiles(std::vector<std::filesystem::path>{"/d/A.zip"});
    model().importDroppedFiles(std::vector<std::filesystem::path>{"/d/B.zip"});
    ASSERT_TRUE(script_->waitForUnpackEntered("A.zip"));
    ASSERT_TRUE(script_->waitForPaceCall(0));  // B is in
    testing::settle();
    EXPECT_EQ(namesOf(model().compatiblePlugins()), std::vector<std::string>{"B*"});
    EXPECT_TRUE(model().isUnpackingDrop());
    // B's import has ended, so the message has to name the one still running, not vanish with B.
    EXPECT_EQ(model().dropStatusMessage(), "Unpacking A.zip\u2026");

    script_->releaseUnpack("A.zip");
    ASSERT_TRUE(script_->waitForPaceCall(1));
    // Nothing is waited for here: by the time A's check has started, the flag and the message must
    // already be down.
    EXPECT_FALSE(model().isUnpackingDrop());
    EXPECT_EQ(model().dropStatusMessage(), std::nullopt);
    // Arrival decides the order, not the drop: A was dropped first but finished last, so it is on
    // top.
    EXPECT_EQ(namesOf(model().compatiblePlugins()), (std::vector<std::string>{"A*", "B*"}));
    EXPECT_EQ(model().temporaryStagingDirs().size(), 2u);

    // Two checks of one generation: the flag stays up until both are done.
    EXPECT_TRUE(model().isCheckingCompatibility());
    script_->finishPace(0);
    ASSERT_TRUE(waitUntil([&] { return model().pendingBackgroundResults() == 1; }));
    EXPECT_TRUE(model().isCheckingCompatibility());
    script_->finishPace(1);
    ASSERT_TRUE(waitForQuiet(model()));
    EXPECT_FALSE(model().isCheckingCompatibility());
}

TEST_F(ViewModelOrdering, SharedFoldersSwitchTogetherAndCountOnce) {
    const auto shared = fixtures::includedFolder("Support", "/Library/Application Support/Maker",
                                                 "Application Support/Maker");
    // The same folder under an id that differs in letter case only; the model has to treat both as
    // one.
    auto sharedOtherCase = shared;
    sharedOtherCase.id = text::lowercased(shared.id);
    const auto own =
        fixtures::includedFolder("Presets", "/Library/Audio/Presets/A", "Audio/Presets/A");
    auto a = record("A");
    // The shared folder is listed twice in A but may count once per plug-in: A and B make 2, not
    // 3.
    a.assetFolders = {shared, own, shared};
    auto b = record("B");
    b.assetFolders = {sharedOtherCase};
    auto c = record("C");
    c.assetFolders = {own};
    scanTo({{a, b, c}, {}});
    model().setAllSelected(true, CompanionPluginFilter::all, std::nullopt, "");
    EXPECT_EQ(model().sharedSelectedCount(shared.id), 2);
    EXPECT_EQ(model().sharedSelectedCount(QString::fromStdString(text::lowercased(own.id))), 2);

    // Switching the folder through A must switch both entries in A and the differently spelled one
    // in B, and leave Presets included.
    model().toggleAsset(a.id, shared.id);
    for (const auto& plugin : {model().compatiblePlugins()[0], model().compatiblePlugins()[1]}) {
        for (const auto& folder : plugin.assetFolders) {
            EXPECT_EQ(folder.isIncluded,
                      folder.id != text::lowercased(shared.id) && folder.id != shared.id)
                << plugin.displayName << " " << folder.id;
        }
    }
    EXPECT_EQ(model().sharedSelectedCount(shared.id), 0);
    EXPECT_EQ(model().compatiblePlugins()[0].friendlySubtitle(), "Includes Presets");
    // Only folders of compatible plug-ins, and only existing ids, are switched.
    const auto before = model().compatiblePlugins();
    model().toggleAsset(a.id, "no such folder");
    model().toggleAsset(record("Nobody").id, shared.id);
    EXPECT_EQ(model().compatiblePlugins(), before);
    // Switched back through B with the lower-case id; A's entries must follow, which brings the
    // count back to 2.
    model().toggleAsset(QString::fromStdString(b.id), QString::fromStdString(sharedOtherCase.id));
    EXPECT_EQ(model().sharedSelectedCount(shared.id), 2);
}

TEST_F(ViewModelOrdering, SelectAllFollowsThePickersFilters) {
    auto serum = record("Serum");
    serum.vendorName = "Xfer Records";
    serum.category = MacPluginCategory::instrument;
    auto fx = record("SerumFX");
    fx.vendorName = "Xfer Records";
    fx.category = MacPluginCategory::effect;
    auto diva = record("Diva");
    diva.vendorName = "u-he";
    diva.category = MacPluginCategory::instrument;
    auto bare = record("Bare");
    scanTo({{bare, diva, serum, fx}, {}});
    QSignalSpy changed(model_.get(), &CompanionViewModel::compatiblePluginsChanged);

    // The vendor is matched without regard to case. Diva fails on the vendor and SerumFX on the
    // category, which leaves Serum.
    model().setAllSelected(true, QStringLiteral("Instruments"), QStringLiteral("xfer RECORDS"),
                           QString());
    EXPECT_EQ(namesOf(model().selectedPlugins()), std::vector<std::string>{"Serum*"});
    // The search text is trimmed and matched without regard to case. Selecting adds to what is
    // selected, so Serum stays and SerumFX joins it.
    model().setAllSelected(true, QStringLiteral("All"), QString(), QStringLiteral("  SERUM\n"));
    EXPECT_EQ(namesOf(model().selectedPlugins()), (std::vector<std::string>{"Serum*", "SerumFX*"}));
    model().setAllSelected(true, QStringLiteral("synths"), QString(),
                           QString());  // not a filter the picker offers
    // An unknown filter name has to change nothing; taken as "All" it would have selected four.
    EXPECT_EQ(model().selectedPluginsVariant().size(), 2);
    model().setAllSelected(true, QStringLiteral("Other"), QString(), QString());
    EXPECT_EQ(namesOf(model().selectedPlugins()),
              (std::vector<std::string>{"Bare*", "Serum*", "SerumFX*"}));
    model().setAllSelected(false, CompanionPluginFilter::all, std::nullopt, "");
    EXPECT_TRUE(model().selectedPlugins().empty());
    // Five calls but four signals: the unknown filter emits none, and the others emit once per
    // call however many records they change.
    EXPECT_EQ(changed.count(), 4);
    // Select all starts no receipt look-up.
    EXPECT_TRUE(model().receiptCheckedIDs().empty());
}

TEST_F(ViewModelOrdering, DestructionStopsTheCheckAndWaitsForTheRest) {
    // Lets the held check end when the model requests a stop; without it the check would wait for
    // a finishPace that this test does not call.
    script_->paceHonoursStop = true;
    script_->receiptAnswer = {fixtures::includedFolder("Receipt", "/Library/Application Support/R",
                                                       "Application Support/R")};
    scanTo({{record("Alpha")}, {}});
    ASSERT_TRUE(script_->waitForPaceCall(0));
    script_->holdUnpack("Slow.zip");
    script_->unpackResults["Slow.zip"] = {{record("Slow", true, "Slow.zip")},
                                          "/tmp/TessavoxDrop-s"};
    model().importDroppedFiles(std::vector<std::filesystem::path>{"/d/Slow.zip"});
    model().toggleSelection(record("Alpha").id);  // starts a receipt look-up
    // The check is never finished by the test: only the stop ends it. The
    // import is let go from another thread, most likely while the destructor
    // already waits for it; its result must then be dropped.
    std::thread release([script = script_] { script->releaseUnpack("Slow.zip"); });
    model_.reset();
    // A std::thread destroyed while joinable ends the process, so the join comes before the end of
    // the test. Passing means that the reset returned at all, without a hang or a crash.
    release.join();
    SUCCEED();
}

TEST(ViewModelFailingWork, FlagsComeDownWhenBackgroundWorkThrows) {
    CompanionBackgroundWork work;
    work.cleanupStaleStagingDirectories = [] {};
    // Declared before the model and therefore destroyed after it, because the scan function holds
    // a reference to it.
    int scans = 0;
    work.scanInstalledPlugins = [&scans] {
        if (scans++ > 0) {
            throw std::bad_alloc();
        }
        return InstalledScanResult{{record("Alpha")}, {}};
    };
    work.scanUnverifiedPluginsForPace = [](const auto&, const auto&, StopToken) {
        // The error std::thread itself reports when the system cannot start another thread.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    work.discoverReceiptAssets =
        [](const DiscoveredMacPlugin&) -> std::vector<DiscoveredAssetFolder> {
        throw std::runtime_error("no receipts");
    };
    work.measureCustomFolder = [](const std::filesystem::path&) -> FolderStatistics {
        throw std::bad_alloc();
    };
    auto chooser = std::make_shared<ScriptedFolderChooser>();
    chooser->answers = {std::filesystem::path("/data/Bank")};
    CompanionViewModel model(HostEnvironment{}, work, chooser);

    model.scanMac();
    ASSERT_TRUE(waitForQuiet(model));
    EXPECT_FALSE(model.isCheckingCompatibility());
    // The receipt look-up started here throws, yet the selection has to survive it, as the star at
    // the end shows.
    model.toggleSelection(record("Alpha").id);
    model.addCustomPresetFolder(record("Alpha").id);
    ASSERT_TRUE(waitForQuiet(model));
    ASSERT_EQ(model.compatiblePlugins().size(), 1u);
    EXPECT_EQ(model.compatiblePlugins()[0].assetFolders.size(), 1u);  // added, unmeasured
    // From the second scan on the function throws. The flag must come down and the earlier list
    // must stay, with Alpha still selected, instead of being replaced by an empty one.
    model.scanMac();
    ASSERT_TRUE(waitForQuiet(model));
    EXPECT_FALSE(model.isScanning());
    EXPECT_EQ(namesOf(model.compatiblePlugins()), std::vector<std::string>{"Alpha*"});
}

}  // namespace
}  // namespace tessavox
