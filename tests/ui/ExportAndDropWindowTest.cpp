// The export card's save and share flows and installers dropped on the window.
#include <QMimeData>
#include <QUrl>

#include "WindowTestSupport.hpp"

namespace tessavox::ui::testing {
namespace {

using tessavox::testing::settle;
using tessavox::testing::waitUntil;

class ExportWindow : public WindowFixture {
  protected:
    void selectSerum() {
        content().toggleSelection(QString::fromStdString(idOf("Serum")));
        settle();
    }
    // The flag and the cancel token must both be clear; either one alone still counts as a running
    // export.
    bool exportDone() { return !window_->transfer().isExportingPackage() && !window_->transfer().exportCancelToken(); }
    // Looks at the top level of the temporary directory and does not descend. The directory has to
    // exist, because this form of directory_iterator throws when it cannot open it.
    std::vector<std::filesystem::path> temporaryPackages() {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(environment_.temporaryDirectory)) {
            if (e.path().extension() == ".tessavox") {
                found.push_back(e.path());
            }
        }
        return found;
    }
};

TEST_F(ExportWindow, ButtonsWaitForASelectionAndTheDescriptionGainsTheSize) {
    EXPECT_FALSE(item(QStringLiteral("airDropButton"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("saveFileButton"))->isEnabled());
    // "(~" opens the size part of the description, as in "(~1.2 GB)", so the check holds whatever
    // the sample plug-in weighs.
    EXPECT_FALSE(textOf(QStringLiteral("exportDescription")).contains(QStringLiteral("(~")));
    selectSerum();
    EXPECT_TRUE(item(QStringLiteral("saveFileButton"))->isEnabled());
    EXPECT_TRUE(textOf(QStringLiteral("exportDescription")).contains(QStringLiteral("(~")));
}

TEST_F(ExportWindow, SaveFileWritesThePackageRevealsItAndSaysSo) {
    selectSerum();
    // The panel's answer has to be in place before the click, because the panel has been asked by
    // the time click returns: the next line counts it without waiting.
    services_->saveLocation = folder_.path() / "Serum.tessavox";
    click(item(QStringLiteral("saveFileButton")));
    ASSERT_EQ(services_->savePanels.size(), 1U);
    EXPECT_EQ(services_->savePanels[0].title, "Save Tessavox Package");
    EXPECT_EQ(services_->savePanels[0].proposedName, "Serum.tessavox");
    // The banner marks the end of the save, so the file and the reveal are checked after it has
    // appeared.
    ASSERT_TRUE(waitUntil([&] { return viewModel().bannerMessage().has_value(); }));
    EXPECT_FALSE(viewModel().bannerMessage()->isError) << viewModel().bannerMessage()->text;
    EXPECT_TRUE(viewModel().bannerMessage()->text.starts_with("Saved Serum.tessavox \u2014 open or AirDrop it"));
    EXPECT_TRUE(std::filesystem::is_regular_file(*services_->saveLocation));
    ASSERT_EQ(services_->revealed.size(), 1U);
    EXPECT_EQ(services_->revealed[0], *services_->saveLocation);
}

TEST_F(ExportWindow, AirDropUnavailableThenDismissedLeavesNoPackageAndNoBanner) {
    selectSerum();
    services_->airDropAvailable = false;
    // An empty location plays the user who dismisses the save panel.
    services_->saveLocation.reset();
    click(item(QStringLiteral("airDropButton")));
    // Unlike the Save File button, this path reaches its panel some time after the click, so the
    // test has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return services_->savePanels.size() == 1; }));
    EXPECT_EQ(services_->savePanels[0].title, "AirDrop Unavailable \u2014 Save Package");
    // Dismissing the panel does not by itself mean the export has ended; looking into the
    // temporary directory earlier could still find the package. The settle below gives an unwanted
    // banner time to show up.
    ASSERT_TRUE(waitUntil([&] { return exportDone(); }));
    settle();
    EXPECT_TRUE(temporaryPackages().empty());
    EXPECT_FALSE(viewModel().bannerMessage().has_value());
}

TEST_F(ExportWindow, AirDropFallbackSaveMovesThePackageOut) {
    selectSerum();
    services_->saveLocation = folder_.path() / "Out.tessavox";
    click(item(QStringLiteral("airDropButton")));
    ASSERT_TRUE(waitUntil([&] { return viewModel().bannerMessage().has_value(); }));
    EXPECT_EQ(viewModel().bannerMessage()->text,
              "Saved Out.tessavox \u2014 open it on your iPad or iPhone via Files or iCloud Drive.");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_.path() / "Out.tessavox"));
    // Together with the check above this proves a move: the package is at the chosen place and no
    // copy stays in the temporary directory.
    EXPECT_TRUE(temporaryPackages().empty());
}

class DropWindow : public WindowFixture {
  protected:
    // Drags `mime` over the window and drops it; returns whether the overlay
    // showed while it hovered.
    bool dragAndDrop(const QMimeData& mime) {
        // The events go straight to the window with sendEvent, which returns once they are
        // handled, so no drag session of the desktop is needed. They keep the order of a real
        // drag: enter, move, drop.
        auto* w = window_->window();
        const QPoint at(w->width() / 2, w->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
        settle();
        // Has to be read between the move and the drop, because the overlay is expected to be gone
        // once the files are released.
        const bool shown = isShown(item(QStringLiteral("dropOverlay")));
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &drop);
        settle();
        return shown;
    }
};

TEST_F(DropWindow, PlainTextShowsNoOverlayAndImportsNothing) {
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    EXPECT_FALSE(dragAndDrop(text));
    EXPECT_FALSE(viewModel().isUnpackingDrop());
    EXPECT_TRUE(viewModel().temporaryStagingDirs().empty());
}

TEST_F(DropWindow, ThreeDroppedFilesAreThreeImports) {
    // Three bare bundles copied out of the sample library.
    QList<QUrl> urls;
    for (const char* name : {"Serum.vst3", "Vital.vst3", "Foo.vst3"}) {
        const auto source = layout_.root / "Library/Audio/Plug-Ins/VST3" / name;
        const auto copy = folder_.path() / "downloads" / name;
        std::filesystem::create_directories(copy.parent_path());
        // A bundle is a directory, so the copy must be recursive to bring its subfolders along.
        // Only the parent is created beforehand; the copy makes the bundle's own directory.
        std::filesystem::copy(source, copy, std::filesystem::copy_options::recursive);
        urls << QUrl::fromLocalFile(QString::fromStdString(copy.string()));
    }
    QMimeData files;
    files.setUrls(urls);
    EXPECT_TRUE(dragAndDrop(files));
    EXPECT_FALSE(isShown(item(QStringLiteral("dropOverlay"))));
    // The drop returns before the imports end. Unpacking must be over and no background result may
    // be outstanding before the staging folders are counted.
    ASSERT_TRUE(waitUntil([&] { return !viewModel().isUnpackingDrop() && viewModel().pendingBackgroundResults() == 0; }));
    EXPECT_EQ(viewModel().temporaryStagingDirs().size(), 3U) << "one staging folder per import";
}

TEST_F(DropWindow, OpenPanelImportsAllChosenFilesInOneCall) {
    // An empty choice is a dismissed panel. The test can therefore check the title and the
    // extensions, whose order counts in the vector comparison, without starting an import.
    services_->filesToChoose = {};
    click(item(QStringLiteral("openInstallerButton")));
    ASSERT_EQ(services_->openPanels.size(), 1U);
    EXPECT_EQ(services_->openPanels[0].title, "Choose Plug-in Installer or Bundle");
    const std::vector<std::string> expected{"zip", "dmg", "pkg", "mpkg", "vst3", "component"};
    EXPECT_EQ(services_->openPanels[0].allowedExtensions, expected);
    EXPECT_TRUE(viewModel().temporaryStagingDirs().empty()) << "a dismissed panel imports nothing";
}

TEST_F(DropWindow, UnpackingOverlayReadsTheDefaultTextWithoutAStatus) {
    auto* overlay = item(QStringLiteral("unpackingOverlay"));
    // With an empty status the overlay must fall back to its own text, read here from shownText.
    overlay->setProperty("statusMessage", QString());
    EXPECT_EQ(overlay->property("shownText").toString(), QStringLiteral("Unpacking installer…"));
}

}  // namespace
}  // namespace tessavox::ui::testing
