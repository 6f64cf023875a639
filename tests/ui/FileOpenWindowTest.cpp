// Files the system opens with the program (a drop on the Dock icon, Finder's
// "Open With"; on Linux the command line) reach the window's drop path.
#include <QFileOpenEvent>

#include "ui/FileOpenRouter.hpp"
#include "ui/WindowTestSupport.hpp"

namespace tessavox::ui::testing {
namespace {

namespace fs = std::filesystem;
using tessavox::testing::settle;
using tessavox::testing::waitUntil;

class FileOpenWindow : public WindowFixture {
  protected:
    fs::path downloadedCopy(const char* bundle) {
        const auto source = layout_.root / "Library/Audio/Plug-Ins/VST3" / bundle;
        const auto copy = folder_.path() / "downloads" / bundle;
        fs::create_directories(copy.parent_path());
        fs::copy(source, copy, fs::copy_options::recursive);
        return copy;
    }
    // Until `count` imports have started and every one has ended.
    bool importsDone(std::size_t count) {
        return waitUntil([&] {
            return viewModel().temporaryStagingDirs().size() == count && !viewModel().isUnpackingDrop() &&
                   viewModel().pendingBackgroundResults() == 0;
        });
    }
};

// Each opened file is one import, as each dropped file is.
TEST_F(FileOpenWindow, OpenEventsArePostedDropsOfTheirFiles) {
    FileOpenRouter::postOpenEvents({downloadedCopy("Serum.vst3"), downloadedCopy("Vital.vst3")});
    ASSERT_TRUE(importsDone(2)) << "one import a file";
    ASSERT_TRUE(viewModel().bannerMessage().has_value());
    EXPECT_FALSE(viewModel().bannerMessage()->isError) << viewModel().bannerMessage()->text;
}

// What is not a local file (a web address handed over by the system) is not
// taken for one.
TEST_F(FileOpenWindow, AnOpenedAddressThatIsNoFileImportsNothing) {
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QFileOpenEvent(QUrl(QStringLiteral("https://example.com/Serum.dmg"))));
    settle();
    EXPECT_TRUE(viewModel().temporaryStagingDirs().empty());
    EXPECT_FALSE(viewModel().isUnpackingDrop());
}

TEST(FileOpenArguments, FilesAreTheArgumentsThatAreNotOptionsOrTheirFolders) {
    const QStringList arguments = {QStringLiteral("tessavox-companion"), QStringLiteral("--mac-root"),
                                   QStringLiteral("/mac"), QStringLiteral("/downloads/Serum.dmg"),
                                   QStringLiteral("--demo"), QStringLiteral("--home"), QStringLiteral("/home/u"),
                                   QStringLiteral("Vital.pkg"), QStringLiteral("--screenshots"),
                                   QStringLiteral("/shots")};
    const std::vector<fs::path> expected = {"/downloads/Serum.dmg", fs::current_path() / "Vital.pkg"};
    EXPECT_EQ(FileOpenRouter::filesInArguments(arguments), expected);
}

}  // namespace
}  // namespace tessavox::ui::testing
