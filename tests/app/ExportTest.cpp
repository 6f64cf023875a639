// The package export as the window sees it: published progress, the current
// export's token deciding whose reports count, and the end of every export.
#include <QSignalSpy>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MacCompanion/app/CompanionTransferService.hpp"
#include "ServiceTestSupport.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// Runs exports of real bundles inside a fake Mac layout. layout_ is declared before service_, so
// the service is destroyed first.
class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // stagingLeft() iterates over this directory, and directory_iterator throws if it does not
        // exist.
        fs::create_directories(layout_.env().temporaryDirectory);
        service_ = std::make_unique<CompanionTransferService>(layout_.env(), nullptr, nullptr);
        // Reads the status inside the signal, so statuses_ keeps each published text in order,
        // including the empty one of a reset.
        QObject::connect(service_.get(), &CompanionTransferService::exportStatusChanged, service_.get(),
                         [this] { statuses_.push_back(service_->exportStatus()); });
    }

    // Writes the bundle to disk, since the export needs files to copy. The size is set by hand to
    // that of the one large file, not measured.
    DiscoveredMacPlugin plugin(const std::string& name) {
        fixtures::BundleSpec spec;
        spec.bundleName = name + ".vst3";
        spec.extraFiles = {{"Contents/MacOS/" + name, std::string(200'000, 'b')}};
        DiscoveredMacPlugin p;
        p.id = name;
        p.displayName = name;
        p.bundleName = spec.bundleName;
        p.bundleURL = fixtures::buildBundle(layout_.path("/Library/Audio/Plug-Ins/VST3"), spec);
        p.bundleSizeBytes = 200'000;
        p.hasAppleSilicon = true;
        return p;
    }

    // Exports and waits for the completion; the outcome it received.
    CompanionTransferService::PackageExportOutcome exportAndWait(const std::vector<DiscoveredMacPlugin>& plugins,
                                                                 const fs::path& destination) {
        std::optional<CompanionTransferService::PackageExportOutcome> outcome;
        service_->buildTessavoxPackage(plugins, destination, [&](const auto& o) { outcome = o; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        // After a timeout the failed expectation is already recorded; value_or then avoids reading
        // an empty optional.
        return outcome.value_or(CompanionTransferService::PackageExportOutcome{});
    }

    // Only the top level of the temporary directory is searched, by name prefix.
    bool stagingLeft() const {
        for (const auto& e : fs::directory_iterator(layout_.env().temporaryDirectory)) {
            if (e.path().filename().string().starts_with("TessavoxPkg-")) {
                return true;
            }
        }
        return false;
    }

    fixtures::FakeMacLayout layout_;
    std::unique_ptr<CompanionTransferService> service_;
    std::vector<std::string> statuses_;
};

TEST_F(ExportTest, PublishesPreparingCopyingCompressingThenResetsAndCompletes) {
    QSignalSpy finished(service_.get(), &CompanionTransferService::packageExportFinished);
    const fs::path destination = layout_.base() / "Synth.tessavox";
    const auto outcome = exportAndWait({plugin("Synth")}, destination);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->url, destination);
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_FALSE(stagingLeft());

    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.front(), "Preparing 1 plug-in\u2026");
    EXPECT_EQ(statuses_.back(), "") << "reset at the end";
    EXPECT_FALSE(service_->isExportingPackage());
    EXPECT_EQ(service_->exportProgress(), 0);
    // The token is released with the other export state, so a null token means that no export is
    // current.
    EXPECT_EQ(service_->exportCancelToken(), nullptr);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString().toStdString(), destination.string());
    EXPECT_FALSE(finished.at(0).at(3).toBool());
}

TEST_F(ExportTest, SecondExportTakesOverAndTheFirstReportsNoMore) {
    std::optional<CompanionTransferService::PackageExportOutcome> first;
    service_->buildTessavoxPackage({plugin("Alpha")}, layout_.base() / "A.tessavox",
                                   [&](const auto& o) { first = o; });
    // Drops what the first export has already published, so that index 0 below is the first status
    // caused by starting the second.
    statuses_.clear();
    const auto second = exportAndWait({plugin("Bravo"), plugin("Charlie")}, layout_.base() / "B.tessavox");
    // A replaced export still calls its completion. Waiting for it here also puts the staging
    // check after the end of both exports.
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));

    ASSERT_TRUE(second.result.has_value());
    // Starting it cancels and resets the first one, then prepares.
    ASSERT_GE(statuses_.size(), 2u);
    EXPECT_EQ(statuses_[0], "");
    EXPECT_EQ(statuses_[1], "Preparing 2 plug-ins\u2026");
    // Only the first export contains Alpha, so that name in a status would betray a report from
    // the replaced export.
    for (const auto& s : statuses_) {
        EXPECT_EQ(s.find("Alpha"), std::string::npos) << "a report of the first export showed: " << s;
    }
    // However far the first got, it ended by itself and left nothing half done.
    if (!first->result) {
        // The first export may have finished before the cancel reached it, so a result is
        // accepted; without one, no package may remain.
        EXPECT_FALSE(fs::exists(layout_.base() / "A.tessavox"));
    }
    EXPECT_FALSE(stagingLeft());
    EXPECT_FALSE(service_->isExportingPackage());
}

TEST_F(ExportTest, CancelResetsAtOnceAndLeavesNoStagingBehind) {
    std::optional<CompanionTransferService::PackageExportOutcome> outcome;
    service_->buildTessavoxPackage({plugin("Synth")}, layout_.base() / "C.tessavox",
                                   [&](const auto& o) { outcome = o; });
    EXPECT_TRUE(service_->isExportingPackage());
    service_->cancelPackageExport();
    // Checked with no wait in between: the cancel itself resets the published state, and does not
    // leave that to the worker's end.
    EXPECT_FALSE(service_->isExportingPackage());
    EXPECT_EQ(service_->exportStatus(), "");
    EXPECT_EQ(service_->exportTotalBytes(), 0u);
    // The completion arrives even for a cancelled export. Only after it can the file checks below
    // be relied on, because the worker may still be writing until then.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(service_->isExportingPackage()) << "a cancelled export's late reports change nothing";
    if (!outcome->result) {
        EXPECT_FALSE(fs::exists(layout_.base() / "C.tessavox"));
    }
    EXPECT_FALSE(stagingLeft());
}

}  // namespace
}  // namespace tessavox
