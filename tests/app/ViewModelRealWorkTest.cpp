// The view model over the real scanner, unpacker, folder statistics and
// receipt look-up, on a Mac layout and installers built for each test.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/installer/InstallerUnpacker.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "ViewModelTestSupport.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/ZipBuilder.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using fixtures::BundleSpec;
using fixtures::readFileBytes;
using testing::namesOf;
using testing::ScriptedFolderChooser;
using testing::waitForQuiet;

// A path as the Mac sees it, without the layout's base folder. The same text serves for building
// bundles and for the bundle path that the fake package tool must be asked about.
constexpr const char* kVST3 = "/Library/Audio/Plug-Ins/VST3";

// Three outcomes for a plug-in: listed as compatible and staying there, turned down as Intel-only,
// or turned down by the background check that follows the scan.
enum class Code { arm64, intel, arm64WithLateProtectionMarker };

// Builds the bytes of a one-slice Mach-O file. Code::arm64 takes neither branch, so it relies on
// the slice's defaults.
std::string executable(Code code) {
    fixtures::MachOSlice slice;
    if (code == Code::intel) {
        slice.cpuType = fixtures::kCpuTypeX86_64;
    }
    if (code == Code::arm64WithLateProtectionMarker) {
        // Beyond what the quick test reads during the scan: only the
        // background check finds it.
        slice.trailingData = std::string(200'000, 'P') + "libpace.dylib";
    }
    return fixtures::writeThinMachO(slice);
}

// The stem serves as bundle name, executable name and identifier ending: "Alpha" gives Alpha.vst3,
// Contents/MacOS/Alpha and com.test.Alpha. The plist's CFBundleExecutable must match the
// executable's file name, and the tests later find the plug-in by the same stem as its display
// name.
BundleSpec bundle(const std::string& stem, Code code) {
    BundleSpec spec;
    spec.bundleName = stem + ".vst3";
    spec.executableName = stem;
    spec.plist =
        nlohmann::json{{"CFBundleExecutable", stem}, {"CFBundleIdentifier", "com.test." + stem}};
    spec.executableBytes = executable(code);
    return spec;
}

// Each test fills layout_ first and creates model_ itself, because the installed bundles, old
// staging folders and tool paths have to be in place before the model works on them. Members are
// destroyed in reverse order, so the model goes before the layout it reads from.
class ViewModelRealWork : public ::testing::Test {
  protected:
    void install(const std::string& stem, Code code) {
        fixtures::buildBundle(layout_.makeFolder(kVST3), bundle(stem, code));
    }

    // A zip installer in the downloads folder holding these bundles.
    fs::path zipInstaller(const std::string& name,
                          const std::vector<std::pair<std::string, Code>>& bundles) {
        // Bundles are built outside Downloads, in a folder named after the installer, so the
        // contents of two installers in one test don't mix.
        const fs::path scratch = layout_.base() / "scratch" / name;
        std::vector<fixtures::ZipEntry> entries;
        for (const auto& [stem, code] : bundles) {
            fixtures::buildBundle(scratch, bundle(stem, code));
            const std::string dir = stem + ".vst3/";
            // Entry names are relative to the archive's root, so "Zeta.vst3/" unpacks as a
            // top-level bundle. The plist and the executable are read back from the scratch
            // bundle, which makes the zipped plug-in identical to an installed one.
            entries.push_back(fixtures::ZipEntry::folder(dir));
            entries.push_back(
                fixtures::ZipEntry::file(dir + "Contents/Info.plist",
                                         readFileBytes(scratch / (dir + "Contents/Info.plist"))));
            // Mode 0755 stores the executable bit in the archive for the bundle's main binary.
            entries.push_back(fixtures::ZipEntry::file(
                dir + "Contents/MacOS/" + stem,
                readFileBytes(scratch / (dir + "Contents/MacOS/" + stem)), 0755));
        }
        return writeDownload(name, fixtures::buildZip(entries));
    }

    // The bytes are written as given, whatever the name's extension says, which lets a test pass
    // plain text off as a zip.
    fs::path writeDownload(const std::string& name, const std::string& bytes) {
        const fs::path file = layout_.base() / "Downloads" / name;
        fixtures::writeFileBytes(file, bytes);
        return file;
    }

    // Reads the disk rather than the model's own record, so the two can be compared. A set is
    // returned because directory iteration has no fixed order.
    std::set<fs::path> stagingFoldersOnDisk() const {
        std::set<fs::path> found;
        for (const auto& entry : fs::directory_iterator(layout_.env().temporaryDirectory)) {
            if (entry.path().filename().string().starts_with(
                    MacInstallerUnpacker::kStagingPrefix)) {
                found.insert(entry.path());
            }
        }
        return found;
    }

    // Returns void because the ASSERT macros need it; a failure here ends this helper but not the
    // calling test. The scanning flag is checked before the event loop runs again, and the wait
    // then lasts until no background result is pending, including those of the protection check.
    void scan() {
        model_->scanMac();
        ASSERT_TRUE(model_->isScanning());
        ASSERT_TRUE(waitForQuiet(*model_));
    }

    // The reference points into the model's list, so look the plug-in up again after anything that
    // may change that list. A missing name throws, which GoogleTest reports as a failure of the
    // test.
    const DiscoveredMacPlugin& compatible(const std::string& name) {
        for (const auto& p : model_->compatiblePlugins()) {
            if (p.displayName == name) {
                return p;
            }
        }
        throw std::runtime_error(name + " is not listed as compatible");
    }

    fixtures::FakeMacLayout layout_;
    std::shared_ptr<ScriptedFolderChooser> chooser_ = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<CompanionViewModel> model_;
};

TEST_F(ViewModelRealWork, ScanThenTheBackgroundCheckMovesProtectedPlugins) {
    install("Alpha", Code::arm64);
    install("Beta", Code::arm64WithLateProtectionMarker);
    install("Gamma", Code::intel);
    // A staging folder an earlier run left behind three hours ago.
    const fs::path stale = layout_.env().temporaryDirectory / "TessavoxDrop-EARLIER";
    fs::create_directories(stale);
    // The time is set back after the folder is created, since creation stamps it with the present
    // and it would then not look left over.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(3));
    model_ = std::make_unique<CompanionViewModel>(layout_.env(), chooser_);
    // The spies must be attached before the scan starts, or the change to true would go uncounted.
    QSignalSpy scanning(model_.get(), &CompanionViewModel::isScanningChanged);
    QSignalSpy checking(model_.get(), &CompanionViewModel::isCheckingCompatibilityChanged);

    scan();

    // namesOf would print "Alpha*" for a selected plug-in, so this also shows that a scan selects
    // nothing by itself.
    EXPECT_EQ(namesOf(model_->compatiblePlugins()), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(namesOf(model_->incompatiblePlugins()), (std::vector<std::string>{"Beta", "Gamma"}));
    EXPECT_EQ(model_->incompatiblePlugins()[0].incompatibilityReason, std::string(kPaceReason));
    EXPECT_EQ(model_->incompatiblePlugins()[1].incompatibilityReason,
              std::string(kIntelOnlyReason));
    // Two signals each: one when the flag turns on and one when it turns off.
    EXPECT_EQ(scanning.count(), 2);
    EXPECT_EQ(checking.count(), 2);
    EXPECT_FALSE(model_->isCheckingCompatibility());
    EXPECT_FALSE(fs::exists(stale));
    // The window's list models show the same.
    EXPECT_EQ(model_->compatibleModel()->rowCount(), 1);
    EXPECT_EQ(model_->incompatibleModel()->rowCount(), 2);
    EXPECT_EQ(model_->incompatiblePluginsVariant().size(), 2);
}

TEST_F(ViewModelRealWork, DroppedInstallersUnpackAndStayUntilQuit) {
    install("Alpha", Code::arm64);
    model_ = std::make_unique<CompanionViewModel>(layout_.env(), chooser_);
    scan();
    // Selected now so that the later checks can show the choice surviving both imports and a
    // rescan.
    model_->toggleSelection(compatible("Alpha").id);

    const fs::path broken = writeDownload("Broken.zip", "this is no zip archive");
    const fs::path synth =
        zipInstaller("Synth.zip", {{"Zeta", Code::arm64}, {"Relic", Code::intel}});
    // The broken file comes first, so the status names it, and the good one after it shows that a
    // failure doesn't stop the rest of the drop.
    model_->importDroppedFiles(QStringList{QString::fromStdString(broken.string()),
                                           QString::fromStdString(synth.string())});
    EXPECT_EQ(model_->dropStatusMessage(), "Opening Broken.zip\u2026");
    ASSERT_TRUE(waitForQuiet(*model_));
    // One usable plug-in is enough for a success banner: neither the broken archive nor the
    // Intel-only Relic turns it into an error.
    EXPECT_EQ(model_->bannerMessage(),
              (CompanionBannerMessage{
                  "Added Zeta" + std::string(CompanionViewModel::kAddedBannerSuffix), false}));
    // The newly unpacked plug-in arrives selected and ahead of the installed one.
    EXPECT_EQ(namesOf(model_->compatiblePlugins()), (std::vector<std::string>{"Zeta*", "Alpha*"}));
    EXPECT_EQ(namesOf(model_->incompatiblePlugins()), std::vector<std::string>{"Relic"});
    EXPECT_EQ(compatible("Zeta").fromInstallerName, "Synth.zip");

    const fs::path old = zipInstaller("Old.zip", {{"Fossil", Code::intel}});
    model_->importDroppedFiles(std::vector<fs::path>{old});
    ASSERT_TRUE(waitForQuiet(*model_));
    // With nothing compatible in the installer, the banner becomes an error that carries the
    // plug-in's own reason.
    EXPECT_EQ(model_->bannerMessage(),
              (CompanionBannerMessage{std::string(kIntelOnlyReason), true}));
    EXPECT_EQ(namesOf(model_->incompatiblePlugins()),
              (std::vector<std::string>{"Fossil", "Relic"}));

    // Two different failures in one drop: a file that can't be opened as an archive, and a path
    // where no file was written.
    model_->importDroppedFiles(
        std::vector<fs::path>{broken, layout_.base() / "Downloads/Missing.dmg"});
    ASSERT_TRUE(waitForQuiet(*model_));
    ASSERT_TRUE(model_->bannerMessage().has_value());
    EXPECT_TRUE(model_->bannerMessage()->isError);
    EXPECT_NE(model_->bannerMessage()->text.find(". "), std::string::npos)
        << "two sentences joined by a space";

    // A rescan keeps the compatible installer plug-in on top, selected, and
    // drops the incompatible ones.
    scan();
    EXPECT_EQ(namesOf(model_->compatiblePlugins()), (std::vector<std::string>{"Zeta*", "Alpha*"}));
    EXPECT_TRUE(model_->incompatiblePlugins().empty());

    // Every staging folder made is recorded, also what failed unpackings left.
    const auto staging = model_->temporaryStagingDirs();
    EXPECT_EQ(std::set<fs::path>(staging.begin(), staging.end()), stagingFoldersOnDisk());
    // Synth.zip and Old.zip each unpacked into a folder of their own, which makes two; failed
    // attempts may add more, so the exact number is left open.
    EXPECT_GE(staging.size(), 2u);
    model_->cleanupTemporaryFiles();
    EXPECT_TRUE(model_->temporaryStagingDirs().empty());
    EXPECT_TRUE(stagingFoldersOnDisk().empty());
    // Clean-up removes the staging folders but leaves the user's dropped installer, and the
    // plug-in lists stay as they were.
    EXPECT_TRUE(fs::exists(synth));
    EXPECT_EQ(namesOf(model_->compatiblePlugins()), (std::vector<std::string>{"Zeta*", "Alpha*"}));
}

TEST_F(ViewModelRealWork, CustomFoldersAreMeasuredMappedAndAddedOnce) {
    install("Alpha", Code::arm64);
    const fs::path bank = layout_.home() / "Documents/MyBank";
    // Three files of five bytes give the 3 files and 15 bytes expected below. The one in "sub" is
    // counted only if the measuring goes into subfolders.
    for (const char* name : {"a.fxp", "b.fxp", "sub/c.fxp"}) {
        fixtures::writeFileBytes(bank / name, "12345");
    }
    const fs::path keyscape = layout_.makeFolder("/Users/Shared/Spectrasonics/STEAM/Keyscape");
    model_ = std::make_unique<CompanionViewModel>(layout_.env(), chooser_);
    scan();
    // Copied, because the calls below change the list this id comes from.
    const std::string alpha = compatible("Alpha").id;

    // One answer per call, in order: a cancel, a new folder, the same folder again, and a folder
    // with a known place in the Library.
    chooser_->answers = {std::nullopt, bank, bank, keyscape};
    model_->addCustomPresetFolder(alpha);  // cancelled
    ASSERT_TRUE(waitForQuiet(*model_));
    EXPECT_TRUE(compatible("Alpha").assetFolders.empty());
    EXPECT_FALSE(compatible("Alpha").isSelected);

    model_->addCustomPresetFolder(alpha);
    ASSERT_TRUE(waitForQuiet(*model_));
    // Switched off so that the final check can tell whether adding a folder selects the plug-in
    // again.
    model_->toggleSelection(alpha);  // off again
    model_->addCustomPresetFolder(QString::fromStdString(alpha));
    ASSERT_TRUE(waitForQuiet(*model_));
    model_->addCustomPresetFolder(alpha);
    ASSERT_TRUE(waitForQuiet(*model_));

    const auto& plugin = compatible("Alpha");
    EXPECT_TRUE(plugin.isSelected);
    // Four answers leave two folders: the cancel adds nothing and the repeated bank isn't added
    // twice.
    ASSERT_EQ(plugin.assetFolders.size(), 2u);
    const auto& mine = plugin.assetFolders[0];
    EXPECT_EQ(mine.title, "Custom: MyBank");
    EXPECT_EQ(mine.fileCount, 3);
    EXPECT_EQ(mine.sizeBytes, 15u);
    EXPECT_TRUE(mine.isIncluded);
    // Only the start and the end of the destination are checked; what lies between them is left
    // open.
    EXPECT_TRUE(mine.destinationLibrarySubpath.starts_with("Audio/Presets/"));
    EXPECT_TRUE(mine.destinationLibrarySubpath.ends_with("Alpha/MyBank"));
    // The id joins source and destination, so the same folder mapped to the same place gives the
    // same id.
    EXPECT_EQ(mine.id, "custom|" + bank.string() + "->" + mine.destinationLibrarySubpath);
    EXPECT_EQ(plugin.assetFolders[1].destinationLibrarySubpath,
              "Application Support/Spectrasonics/STEAM/Keyscape");

    ASSERT_EQ(chooser_->titles.size(), 4u);
    EXPECT_EQ(chooser_->titles[0], "Choose Preset or Support Folder for Alpha");
    EXPECT_EQ(chooser_->messages[0], CompanionViewModel::kCustomFolderMessage);
    // An unknown id must return before the chooser opens. Its answers are used up by now, so the
    // unchanged count of titles is what shows this.
    model_->addCustomPresetFolder(std::string("not listed"));
    EXPECT_EQ(chooser_->titles.size(), 4u);
}

// A stand-in for the package tool that knows one receipt and logs each call.
void installFakePkgutil(fixtures::FakeMacLayout& layout, const std::string& bundleMacPath) {
    // Call this before creating the view model, as it changes the tool path in the layout's
    // environment. The script appends "$1 $2" to "calls" on each run, so that file doesn't exist
    // until the first call. A --file-info question about another path falls through to exit 1, as
    // if no package owned it.
    const fs::path dir = layout.base() / "tools";
    fs::create_directories(dir);
    const fs::path script = dir / "pkgutil";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before it is made executable.
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "printf '%s %s\\n' \"$1\" \"$2\" >> '" << (dir / "calls").string() << "'\n"
        << "case \"$1\" in\n"
        << "  --file-info) [ \"$2\" = '" << bundleMacPath
        << "' ] && echo 'pkgid: com.alpha.pkg' && exit 0 ;;\n"
        << "  --files) echo 'Library/Application Support/Zorro Audio/skin.png'; exit 0 ;;\n"
        << "  --pkg-info) echo 'location: /'; exit 0 ;;\n"
        << "esac\nexit 1\n";
    fs::permissions(script, fs::perms(0755));
    layout.env().tools.pkgutil = script;
}

// A file that can't be opened gives an empty list, not an error.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST_F(ViewModelRealWork, ReceiptsAreLookedUpOncePerPluginWithoutFolders) {
    install("Alpha", Code::arm64);
    install("Beta", Code::arm64);
    // Beta has a preset folder of its own, so it never needs receipts.
    layout_.writeFile("/Library/Audio/Presets/Beta/init.fxp", "x");
    layout_.writeFile("/Library/Application Support/Zorro Audio/skin.png", "png");
    // The receipt covers Alpha alone and lists the skin.png written above, with its path relative
    // to the location "/".
    installFakePkgutil(layout_, std::string(kVST3) + "/Alpha.vst3");
    model_ = std::make_unique<CompanionViewModel>(layout_.env(), chooser_);
    scan();
    // The rest depends on this difference: Beta already has a folder from the scan, while Alpha
    // has none and so needs a receipt look-up.
    ASSERT_FALSE(compatible("Beta").assetFolders.empty());
    ASSERT_TRUE(compatible("Alpha").assetFolders.empty());
    const fs::path calls = layout_.base() / "tools/calls";

    model_->toggleSelection(compatible("Beta").id);
    ASSERT_TRUE(waitForQuiet(*model_));
    // The log appears with the tool's first run, so its absence proves that selecting Beta started
    // none.
    EXPECT_FALSE(fs::exists(calls));

    const std::string alpha = compatible("Alpha").id;
    // On, off and on again, then a direct request: four chances to look up, of which one may reach
    // the tool. Three toggles also leave Alpha selected, as checked at the end.
    model_->toggleSelection(alpha);
    model_->toggleSelection(alpha);
    model_->toggleSelection(alpha);
    model_->enrichReceiptAssetsIfNeeded(QString::fromStdString(alpha));
    ASSERT_TRUE(waitForQuiet(*model_));
    const auto log = lines(calls);
    // Counts the exact opening question rather than the log's length, since one look-up may also
    // ask for files and package details.
    EXPECT_EQ(
        std::count(log.begin(), log.end(), "--file-info " + std::string(kVST3) + "/Alpha.vst3"), 1)
        << log.size();
    EXPECT_EQ(model_->receiptCheckedIDs(), std::set<std::string>{alpha});
    // The receipt's file becomes its folder: "Library/Application Support/Zorro Audio/skin.png"
    // loses the leading "Library/" and the file name.
    ASSERT_EQ(compatible("Alpha").assetFolders.size(), 1u);
    EXPECT_EQ(compatible("Alpha").assetFolders[0].destinationLibrarySubpath,
              "Application Support/Zorro Audio");
    EXPECT_TRUE(compatible("Alpha").isSelected);
}

}  // namespace
}  // namespace tessavox
