// The view model under random sequences of scans, arrivals, detections,
// selections, folder switches and imports, in random order: after every step
// its lists keep their invariants and its list models mirror them.
#include <QAbstractItemModelTester>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "ViewModelTestSupport.hpp"
#include "support/CatalogueRecords.hpp"
#include "support/QtWarnings.hpp"

namespace tessavox {
namespace {

using testing::ScriptedFolderChooser;
using testing::ScriptedWork;
using testing::waitUntil;


// Drives one view model per seed through random operations and checks the same invariants after
// each of them. Explorer picks an operation, applies it to the model or lets the scripted
// background work answer, runs the event loop once and compares lists, flags and list models.
// Scans and checks stay open across steps, so their answers can arrive late and out of order.
// drain then releases whatever is left and expects the flags to be down. The operations are logged
// as they happen, and the log is printed with a failure.
const char* const kVendors[] = {"Xfer Records", "u-he", "Arturia"};

// The installed plug-ins a scan may find; some share a support folder (ids
// differing in letter case) and some cannot run on the device.
std::vector<DiscoveredMacPlugin> makeUniverse() {
    std::vector<DiscoveredMacPlugin> universe;
    const auto shared = fixtures::includedFolder("Support", "/Library/Application Support/Shared",
                                                 "Application Support/Shared");
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Plugin" + std::to_string(i);
        auto p = fixtures::pluginAt(name, "/Library/Audio/Plug-Ins/VST3/" + name + ".vst3");
        p.id = pluginRecordID(p.bundleURL, std::nullopt);
        // False for i = 4 and 9, so two of the twelve belong in the incompatible list.
        p.hasAppleSilicon = i % 5 != 4;
        if (!p.hasAppleSilicon) {
            p.incompatibilityReason = std::string(kIntelOnlyReason);
        }
        p.category = static_cast<MacPluginCategory>(i % 3);
        // Plugins 3, 7 and 11 stay without a vendor, so filtering by vendor also meets records
        // that have none.
        if (i % 4 != 3) {
            p.vendorName = kVendors[i % 3];
        }
        // Plugins 0, 3, 6 and 9 share the folder; 0 and 6 carry its id in lower case, 3 and 9 as
        // built. Plugins 3 and 9 are odd as well and so get a second folder of their own below.
        if (i % 3 == 0) {
            auto folder = shared;
            if (i % 2 == 0) {
                folder.id = text::lowercased(folder.id);
            }
            p.assetFolders.push_back(folder);
        }
        if (i % 2 == 1) {
            p.assetFolders.push_back(fixtures::includedFolder(
                "Presets", "/Library/Audio/Presets/" + name, "Audio/Presets/" + name));
        }
        universe.push_back(p);
    }
    return universe;
}

class Explorer {
  public:
    explicit Explorer(unsigned seed) : rng_(seed), universe_(makeUniverse()) {
        script_->receiptAnswer = {fixtures::includedFolder(
            "Receipt", "/Library/Application Support/R", "Application Support/R")};
        script_->unpackFactory = [this](const std::filesystem::path& url) -> UnpackedResult {
            // Runs on an import thread: only its own counter and random source.
            const int n = ++unpacks_;
            // Seeded with the number, so import n has the same contents in each run. Using rng_
            // here would race with the test thread and disturb its sequence.
            std::mt19937 local(n);
            // Gives 0, 1 or 2 plug-ins; 0 is turned into a failed unpack.
            const int count = static_cast<int>(local() % 3);
            if (count == 0) {
                throw UnpackError(1, "No plug-ins found in " + url.filename().string() + ".");
            }
            UnpackedResult result;
            result.stagingDirectory = "/nonexistent/TessavoxDrop-" + std::to_string(n);
            for (int k = 0; k < count; ++k) {
                const std::string name = "Dropped" + std::to_string(n) + "_" + std::to_string(k);
                auto p = fixtures::pluginAt(name,
                                            result.stagingDirectory / "Plugins" / (name + ".vst3"));
                p.fromInstallerName = url.filename().string();
                p.id = pluginRecordID(p.bundleURL, p.fromInstallerName);
                p.hasAppleSilicon = local() % 4 != 0;
                p.isSelected = p.hasAppleSilicon;
                if (!p.hasAppleSilicon) {
                    p.incompatibilityReason = std::string(kIntelOnlyReason);
                }
                result.plugins.push_back(p);
            }
            return result;
        };
        model_ = std::make_unique<CompanionViewModel>(HostEnvironment{}, script_->work(), chooser_);
        // In Warning mode a broken model contract is reported as a Qt warning instead of ending
        // the process; the recorder in the test below collects these and fails on them.
        compatibleTester_ = std::make_unique<QAbstractItemModelTester>(
            model_->compatibleModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
        incompatibleTester_ = std::make_unique<QAbstractItemModelTester>(
            model_->incompatibleModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    ~Explorer() {
        // The order matters. The shutdown frees held work that the model's destructor would wait
        // for, and the testers go before the models they watch. The model is reset here rather
        // than by member destruction, because unpacks_ is declared after it and would be gone
        // while an import thread could still be counting.
        script_->shutdown();
        compatibleTester_.reset();
        incompatibleTester_.reset();
        model_.reset();
    }

    void step() {
        // Yields 0 to 11, so the default branch is reached by 11 alone. Several operations do
        // nothing when their precondition is missing, such as no open scan; the checks at the end
        // still run.
        switch (pick(12)) {
            case 0: {
                // Matches the script's own index because the step waits until the scan has been
                // entered before another can start.
                const int call = scansStarted_++;
                trace("scan");
                model_->scanMac();
                ASSERT_TRUE(script_->waitForScanCall(call));
                pendingScans_.insert(call);
                break;
            }
            case 1:
                if (!pendingScans_.empty()) {
                    // Picks any open scan, not the oldest, so an outdated result can arrive before
                    // or after the current one.
                    const int call = *std::next(pendingScans_.begin(), pick(pendingScans_.size()));
                    pendingScans_.erase(call);
                    trace("deliver scan " + std::to_string(call));
                    script_->deliverScan(call, randomScan());
                }
                break;
            case 2:
                if (const auto call = openPaceCall()) {
                    trace("detect");
                    // The check may belong to an older scan and the id may be unlisted or unknown;
                    // the lists must stay consistent in each case.
                    script_->detect(*call, anyID(), std::string(kPaceReason));
                }
                break;
            case 3:
                if (const auto call = openPaceCall()) {
                    trace("finish check " + std::to_string(*call));
                    script_->finishPace(*call);
                }
                break;
            case 4:
                trace("toggle");
                model_->toggleSelection(anyID());
                break;
            case 5: {
                const bool selected = pick(2) == 0;
                const auto filter = static_cast<CompanionPluginFilter>(pick(4));
                std::optional<std::string> vendor;
                if (pick(2) == 0) {
                    // Lower case on purpose, since the vendor filter has to ignore case.
                    vendor = text::lowercased(kVendors[pick(3)]);
                }
                const char* const queries[] = {"", " plugin1", "U-HE", "dropped", "zzz"};
                trace("select all");
                model_->setAllSelected(selected, filter, vendor, queries[pick(5)]);
                break;
            }
            case 6: {
                const auto& list = model_->compatiblePlugins();
                if (!list.empty()) {
                    const auto& p = list[pick(list.size())];
                    if (!p.assetFolders.empty()) {
                        trace("toggle folder");
                        model_->toggleAsset(p.id, p.assetFolders[pick(p.assetFolders.size())].id);
                    }
                }
                break;
            }
            case 7: {
                std::vector<std::filesystem::path> drop;
                for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) {
                    drop.emplace_back("/Downloads/Installer" + std::to_string(pick(100)) + ".zip");
                }
                trace("import");
                model_->importDroppedFiles(drop);
                break;
            }
            case 8:
                trace("receipts");
                model_->enrichReceiptAssetsIfNeeded(anyID());
                break;
            case 9:
                trace("mark");
                model_->markPluginIncompatible(anyID(), "Marked by hand.");
                break;
            case 10:
                // Replaces earlier answers instead of adding to them. With three possible folders,
                // the same one is soon offered again.
                chooser_->answers = {
                    std::filesystem::path("/Users/me/Documents/Bank" + std::to_string(pick(3)))};
                trace("custom folder");
                model_->addCustomPresetFolder(anyID());
                break;
            default:
                trace("run events");
                for (int i = 0; i < 3; ++i) {
                    QCoreApplication::processEvents();
                }
                break;
        }
        QCoreApplication::processEvents();
        checkInvariants();
    }

    // Lets everything still held out arrive, then checks the resting state.
    void drain() {
        trace("drain");
        // The condition does work on each poll: delivering the held scans can start new checks,
        // which a later poll then finds by reading the call count again. Finishing the checks once
        // would leave those open and the wait would time out.
        ASSERT_TRUE(waitUntil([&] {
            for (const int call : pendingScans_) {
                script_->deliverScan(call, randomScan());
            }
            pendingScans_.clear();
            for (int call = 0; call < script_->paceCallCount(); ++call) {
                script_->finishPace(call);
            }
            return model_->pendingBackgroundResults() == 0;
        }));
        checkInvariants();
        EXPECT_FALSE(model_->isScanning()) << log_.str();
        EXPECT_FALSE(model_->isCheckingCompatibility()) << log_.str();
        EXPECT_FALSE(model_->isUnpackingDrop()) << log_.str();
        EXPECT_EQ(model_->dropStatusMessage(), std::nullopt) << log_.str();
    }

  private:
    std::size_t pick(std::size_t n) {
        // Both bounds are inclusive, hence n - 1. n must not be 0: the subtraction would wrap to
        // the largest size_t, so callers make sure a list is not empty before they pick from it.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    void trace(const std::string& what) { log_ << what << "; "; }

    InstalledScanResult randomScan() {
        InstalledScanResult result;
        for (const auto& p : universe_) {
            // Each plug-in is found with a chance of 7 in 10, so entries vanish and return between
            // scans while their ids stay the same.
            if (pick(10) < 7) {
                (p.isCompatible() ? result.compatible : result.incompatible).push_back(p);
            }
        }
        return result;
    }

    std::optional<int> openPaceCall() {
        std::vector<int> open;
        for (int call = 0; call < script_->paceCallCount(); ++call) {
            // Leaves out finished checks but keeps outdated ones, so the caller may well answer a
            // check whose scan has been replaced.
            if (!script_->paceCallFinished(call)) {
                open.push_back(call);
            }
        }
        if (open.empty()) {
            return std::nullopt;
        }
        return open[pick(open.size())];
    }

    // An id of a listed plug-in, of the universe, or of nothing.
    std::string anyID() {
        const auto& listed = model_->compatiblePlugins();
        // Half the draws aim at a listed plug-in, a quarter at the universe and a quarter at an id
        // that is never listed. With an empty list the first half falls through to the universe.
        // The id is returned by value, so it outlives the record if the operation removes it.
        switch (pick(4)) {
            case 0:
            case 1:
                if (!listed.empty()) {
                    return listed[pick(listed.size())].id;
                }
                [[fallthrough]];
            case 2:
                return universe_[pick(universe_.size())].id;
            default:
                return "/nowhere/Ghost.vst3|installed";
        }
    }

    void checkInvariants() {
        // One set spans both loops, so a plug-in that appears in the compatible and in the
        // incompatible list is caught as well as one listed twice in the same list.
        std::set<std::string> ids;
        for (const auto& p : model_->compatiblePlugins()) {
            EXPECT_TRUE(ids.insert(p.id).second) << "listed twice: " << p.id << "\n" << log_.str();
            EXPECT_TRUE(p.isCompatible()) << p.id << "\n" << log_.str();
        }
        for (const auto& p : model_->incompatiblePlugins()) {
            EXPECT_TRUE(ids.insert(p.id).second) << "listed twice: " << p.id << "\n" << log_.str();
            EXPECT_FALSE(p.isCompatible()) << p.id << "\n" << log_.str();
            EXPECT_FALSE(p.isSelected) << p.id << "\n" << log_.str();
        }
        for (const auto& p : model_->selectedPlugins()) {
            EXPECT_TRUE(p.isSelected);
        }
        EXPECT_EQ(model_->compatibleModel()->plugins(), model_->compatiblePlugins()) << log_.str();
        EXPECT_EQ(model_->incompatibleModel()->plugins(), model_->incompatiblePlugins())
            << log_.str();
        // Holds in both directions: no message without a running import, and no running import
        // without a message.
        EXPECT_EQ(model_->dropStatusMessage().has_value(), model_->isUnpackingDrop()) << log_.str();
        // The plain values, converted only for records that changed, match a fresh conversion.
        EXPECT_EQ(model_->compatiblePluginsVariant(),
                  pluginsToVariantList(model_->compatiblePlugins()))
            << log_.str();
        EXPECT_EQ(model_->incompatiblePluginsVariant(),
                  pluginsToVariantList(model_->incompatiblePlugins()))
            << log_.str();
    }

    // Fixes the choice of operations for a seed, but not the timing of the background threads, so
    // a failing seed may need more than one run to fail again.
    std::mt19937 rng_;
    std::vector<DiscoveredMacPlugin> universe_;
    std::shared_ptr<ScriptedWork> script_ = std::make_shared<ScriptedWork>();
    std::shared_ptr<ScriptedFolderChooser> chooser_ = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<CompanionViewModel> model_;
    std::unique_ptr<QAbstractItemModelTester> compatibleTester_;
    std::unique_ptr<QAbstractItemModelTester> incompatibleTester_;
    std::set<int> pendingScans_;
    int scansStarted_ = 0;
    std::atomic<int> unpacks_{0};
    std::ostringstream log_;
};

TEST(ViewModelProperty, InvariantsHoldUnderRandomOperations) {
    // Created before the first Explorer so that warnings from its construction are recorded too.
    const fixtures::QtWarningRecorder warnings;
    // Stops at the first failure in both loops, which keeps the printed log down to the sequence
    // that led to it.
    for (unsigned seed = 1; seed <= 40 && !::testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Explorer explorer(seed);
        for (int i = 0; i < 120 && !::testing::Test::HasFailure(); ++i) {
            explorer.step();
        }
        explorer.drain();
    }
    EXPECT_TRUE(warnings.empty()) << warnings.text().toStdString();
}

}  // namespace
}  // namespace tessavox
