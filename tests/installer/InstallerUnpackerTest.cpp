// The unpacker end to end on real containers made at test time: disk images
// opened by 7-Zip, packages and zips read with libarchive, and the macOS
// system tools played by scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExtractionTestSupport.hpp"
#include "MacCompanion/installer/ExpandedPackageHarvest.hpp"
#include "MacCompanion/installer/InstallerUnpacker.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FileBytes.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/PkgBuilder.hpp"
#include "support/UdifBuilder.hpp"
#include "support/ZipBuilder.hpp"

using namespace tessavox;
using namespace tessavox::fixtures;
namespace fs = std::filesystem;
using nlohmann::json;
using tessavox::testing::treeOf;

namespace {

// Uses the slice's default fields as they are. The tests take a bundle with these bytes to be
// compatible, as BareBundleIsCopiedStagedAndInspected checks, so a changed default in MachOSlice
// would show up there first.
std::string arm64Executable() {
    return writeThinMachO(MachOSlice{});
}

// Differs from arm64Executable in the CPU type alone, so a different verdict on the two bundles
// can come from nothing but the architecture.
std::string intelExecutable() {
    MachOSlice s;
    s.cpuType = kCpuTypeX86_64;
    return writeThinMachO(s);
}

// The executable takes the bundle's name without its last extension, so "Foo.vst3" gets the
// executable "Foo". Extra plist keys come in through `plist`, but a CFBundleExecutable passed
// there is overwritten, which keeps the plist and the executable name in step.
BundleSpec bundleSpec(const std::string& name, std::string executable = arm64Executable(),
                      json plist = json::object()) {
    BundleSpec spec;
    spec.bundleName = name;
    spec.executableName = fs::path(name).stem().string();
    // Has to come before the plist is moved into the spec, or the key would be set on a moved-from
    // object and be missing from the bundle.
    plist["CFBundleExecutable"] = *spec.executableName;
    spec.plist = std::move(plist);
    spec.executableBytes = std::move(executable);
    return spec;
}

// Payload entries for a bundle below `prefix` ("./Foo.vst3/Contents/...").
std::vector<PayloadEntry> bundlePayload(const std::string& prefix, const std::string& name) {
    // The prefix is joined as plain text and must bring its own slash: "./" and "Foo.vst3" give
    // "./Foo.vst3/Contents/MacOS/Foo". The executable's mode is set to 0755 by hand here, because
    // these entries never exist as files on disk.
    const std::string stem = fs::path(name).stem().string();
    return {
        PayloadEntry::folder(prefix + name),
        PayloadEntry::file(prefix + name + "/Contents/Info.plist",
                           writePropertyList(json{{"CFBundleExecutable", stem}}, false)),
        PayloadEntry::file(prefix + name + "/Contents/MacOS/" + stem, arm64Executable(), 0755),
    };
}

// Keeps the order of the result, so a comparison with a fixed list also checks the order in which
// plug-ins are returned, for example "Bar.vst3" before "Foo.vst3".
std::vector<std::string> namesOf(const std::vector<DiscoveredMacPlugin>& plugins) {
    std::vector<std::string> names;
    for (const auto& p : plugins) {
        names.push_back(p.bundleName);
    }
    return names;
}

// Every file and folder below `root` as zip entries, modes kept.
std::vector<ZipEntry> zipEntriesOf(const fs::path& root) {
    // Names are relative to `root`, which itself gets no entry. The iterator promises no order
    // among siblings, so no test may count on which of two neighbouring folders comes first in the
    // zip.
    std::vector<ZipEntry> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).generic_string();
        if (e.is_directory()) {
            // The trailing slash is how the zip format marks a folder.
            entries.push_back(ZipEntry::folder(name + "/"));
        } else {
            // The mask leaves the permission bits alone, so 0755 on an executable reaches the
            // archive as 0755.
            const auto perms = static_cast<std::uint32_t>(e.status().permissions() & fs::perms::mask);
            entries.push_back(ZipEntry::file(name, readFileBytes(e.path()), perms));
        }
    }
    return entries;
}

// Lists the top level of the temporary directory, whatever is in it. The tests keep their own
// inputs in other folders of the layout, so an empty list means the unpacker left nothing behind.
// It throws if the directory is missing, which is why SetUp creates it.
std::vector<std::string> stagingFolders(const FakeMacLayout& layout) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(layout.env().temporaryDirectory)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// Googletest builds a new fixture object for each test, so each one starts with its own layout.
// The helpers prepare an input below layout.base(), run the unpacker on it, and hand back either
// the result or the error as text.
class InstallerUnpacker : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(layout.env().temporaryDirectory); }

    // Asking twice for the same name gives the same folder with its contents still in it.
    // PackageInsideZipOnDiskImageIsStillExpanded depends on that; tests that need an empty folder
    // must choose a new name.
    fs::path scratch(const std::string& name) {
        const fs::path p = layout.base() / "scratch" / name;
        fs::create_directories(p);
        return p;
    }
    // The image is written next to the scratch folders and not into `tree`, so it can't end up
    // inside itself. `name` matters beyond the path, since it is what error sentences and
    // fromInstallerName are compared with.
    fs::path diskImage(const fs::path& tree, const std::string& name) {
        const fs::path image = layout.base() / name;
        buildDiskImage(tree, image);
        return image;
    }
    // Runs with the in-process backend, so no macOS tool is needed. A test that wants the system
    // tools has to build its own backend and call MacInstallerUnpacker directly, as
    // DiskImageIsDetachedAlsoWhenItsScanFails does.
    UnpackedResult unpack(const fs::path& source, ExtractionLimits limits = {},
                          const UnpackControl& control = {}) {
        auto backend = makeInProcessContainerBackend(layout.env());
        return MacInstallerUnpacker::unpack(layout.env(), source, *backend, limits, nullptr, control);
    }
    // The error an unpack ends with, as "code: sentence".
    std::string failure(const fs::path& source, ExtractionLimits limits = {}) {
        // An unpack that succeeds gives "no error", which then shows up as a readable mismatch in
        // the caller's comparison. Exceptions that are not an UnpackError pass through and fail
        // the test.
        try {
            unpack(source, limits);
        } catch (const UnpackError& e) {
            return std::to_string(e.code()) + ": " + e.what();
        }
        return "no error";
    }

    FakeMacLayout layout;
};

// Covers the shortest path, with no container to open: the dropped folder is itself the bundle. It
// also pins the shape of the staging folder that the other tests rely on.
TEST_F(InstallerUnpacker, BareBundleIsCopiedStagedAndInspected) {
    const fs::path bundle = buildBundle(scratch("downloads"), bundleSpec("Foo.vst3"));
    const UnpackedResult result = unpack(bundle);
    // An assertion and not an expectation, because front() on an empty list below would be
    // undefined.
    ASSERT_EQ(namesOf(result.plugins), std::vector<std::string>{"Foo.vst3"});
    const auto& plugin = result.plugins.front();
    EXPECT_EQ(plugin.fromInstallerName, "Foo.vst3");
    EXPECT_EQ(plugin.bundleURL, result.stagingDirectory / "Plugins/Foo.vst3");
    EXPECT_TRUE(plugin.isCompatible());
    EXPECT_TRUE(fs::exists(bundle / "Contents/Info.plist"))
        << "the user's file is copied, not moved";
    EXPECT_EQ(result.stagingDirectory.parent_path(), layout.env().temporaryDirectory);
    EXPECT_TRUE(result.stagingDirectory.filename().string().starts_with("TessavoxDrop-"));
    // "TessavoxDrop-" has 13 characters, so exactly 36 more must follow it.
    EXPECT_EQ(result.stagingDirectory.filename().string().size(), 13u + 36u);
    // The three folders must exist even when a drop has nothing for them; this one brings no
    // library files, yet Library is there.
    for (const char* sub : {"Plugins", "Library", "Work"}) {
        EXPECT_TRUE(fs::is_directory(result.stagingDirectory / sub)) << sub;
    }
}

// When both formats of a plug-in are present, the VST3 is the one listed and the component is only
// a source of facts about it. The plist with AudioComponents belongs to the component alone, so
// the category found on Foo.vst3 can't have come from its own plist.
TEST_F(InstallerUnpacker, DiskImageWithVst3AndComponentGivesOneInstrument) {
    const fs::path volume = scratch("volume");
    buildBundle(volume, bundleSpec("Foo.vst3"));
    buildBundle(volume,
                bundleSpec("Foo.component", arm64Executable(),
                           json{{"AudioComponents", json::array({{{"type", "aumu"},
                                                                  {"subtype", "fooo"},
                                                                  {"manufacturer", "Exmp"},
                                                                  {"name", "Example: Foo"}}})}}));
    // Placed one folder down to show that the scan goes on below the top of the volume after it
    // has found bundles there.
    buildBundle(volume / "Extras", bundleSpec("Bar.vst3"));
    const UnpackedResult result = unpack(diskImage(volume, "Foo Installer.dmg"));
    EXPECT_EQ(namesOf(result.plugins), (std::vector<std::string>{"Bar.vst3", "Foo.vst3"}));
    // Searched by name because "Bar.vst3" sorts first, so front() would be the wrong plug-in.
    const auto foo = std::find_if(result.plugins.begin(), result.plugins.end(),
                                  [](const auto& p) { return p.bundleName == "Foo.vst3"; });
    ASSERT_NE(foo, result.plugins.end());
    EXPECT_EQ(foo->category, MacPluginCategory::instrument) << "read from the sibling component";
    EXPECT_EQ(foo->fromInstallerName, "Foo Installer.dmg");
    // The component is missing from the list of plug-ins but is still staged beside the VST3.
    EXPECT_TRUE(fs::exists(result.stagingDirectory / "Plugins/Foo.component"));
    EXPECT_TRUE(fs::is_empty(result.stagingDirectory / "Work"))
        << "the opened image is removed after its scan";
}

// Where a bundle may sit and still be found. Plain folders inside one
// container are entered whatever their name, up to eight levels; bundles of
// other kinds, Applications and the Finder's __MACOSX are not.
TEST_F(InstallerUnpacker, FoldersInsideOneContainerAreEnteredUpToEightLevels) {
    // Each row puts Deep.vst3 into the last of `folders`. With eight names the bundle sits at
    // 1/2/3/4/5/6/7/8/Deep.vst3 and is found; a ninth folder puts it out of reach. The rows with
    // "Applications" and "applications" show that letter case makes no difference, and the second
    // also shows that the rule holds below the top level.
    const struct {
        const char* name;
        std::vector<std::string> folders;  // below the volume
        bool found;
        std::string bundleMarker = {};  // a folder below the volume given Contents/Info.plist
    } cases[] = {
        {"two folders deep", {"A", "B"}, true},
        {"version in a folder name", {"Serum 1.3.5"}, true},
        {"product layout", {"Product", "Mac", "VST3"}, true},
        {"eight folders deep", {"1", "2", "3", "4", "5", "6", "7", "8"}, true},
        {"nine folders deep", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, false},
        {"inside Applications", {"Applications"}, false},
        {"inside applications", {"stuff", "applications"}, false},
        {"inside a framework", {"Foo.framework", "Resources"}, false},
        {"inside a clap bundle", {"Foo.clap", "Contents", "PlugIns"}, false},
        {"inside a bundle without extension", {"Tool", "Contents", "PlugIns"}, false, "Tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name goes into the folder name because scratch keeps old contents; with one
        // shared folder, a bundle from an earlier row would be found in a later one.
        fs::path volume = scratch(std::string("nest-") + c.name);
        fs::path at = volume;
        for (const auto& f : c.folders) {
            at /= f;
        }
        buildBundle(at, bundleSpec("Deep.vst3"));
        if (!c.bundleMarker.empty()) {
            // Turns the plain folder "Tool" into a bundle by giving it a Contents/Info.plist.
            // Without the marker the same layout would be three ordinary folders deep, well within
            // the limit, and Deep.vst3 would be found.
            writeFileBytes(volume / c.bundleMarker / "Contents/Info.plist", "<plist/>");
        }
        const fs::path archive = layout.base() / (std::string(c.name) + ".zip");
        writeFileBytes(archive, buildZip(zipEntriesOf(volume)));
        if (c.found) {
            EXPECT_EQ(namesOf(unpack(archive).plugins), std::vector<std::string>{"Deep.vst3"});
        } else {
            // A bundle that sits out of reach ends in the same error as an archive with no plug-in
            // at all. The archive is named after the row, so the sentence must name it too, as in
            // "nine folders deep.zip".
            EXPECT_EQ(failure(archive),
                      "1: No Apple Silicon .vst3 or .component plug-ins were found inside " +
                          std::string(c.name) + ".zip.");
        }
    }
}

// Folders do not use up the nesting of containers, which stays as it was: a
// zip on a disk image is opened, a zip in that zip is not.
TEST_F(InstallerUnpacker, ContainersInsideContainersStopAfterTwoLevels) {
    // Builds three containers inside each other: Nested.dmg holds Outer.zip, which holds
    // Inner.zip. Each bundle also lies a few plain folders down, so a scan that counted folders as
    // containers would miss Outer.vst3 as well.
    const fs::path inner = scratch("inner");
    buildBundle(inner / "Inner" / "VST3", bundleSpec("Inner.vst3"));
    const std::string innerZip = buildZip(zipEntriesOf(inner));

    const fs::path outer = scratch("outer");
    buildBundle(outer / "Outer 2.0" / "Mac", bundleSpec("Outer.vst3"));
    writeFileBytes(outer / "Extras" / "Inner.zip", innerZip);
    const fs::path volume = scratch("nested-volume");
    writeFileBytes(volume / "Downloads" / "Mac" / "Outer.zip", buildZip(zipEntriesOf(outer)));

    EXPECT_EQ(namesOf(unpack(diskImage(volume, "Nested.dmg")).plugins),
              std::vector<std::string>{"Outer.vst3"});
    // The same bytes dropped on their own do give Inner.vst3. This proves the zip is readable, so
    // its absence above comes from the depth and not from a bad archive.
    writeFileBytes(layout.base() / "Inner.zip", innerZip);
    EXPECT_EQ(namesOf(unpack(layout.base() / "Inner.zip").plugins),
              std::vector<std::string>{"Inner.vst3"});
}

// A zip made by the Finder holds "__MACOSX/Foo.vst3/..." with only resource
// forks; that shell must not replace the real bundle.
TEST_F(InstallerUnpacker, FinderResourceForksDoNotReplaceTheBundle) {
    const fs::path tree = scratch("finder");
    buildBundle(tree, bundleSpec("Foo.vst3"));
    // Carries the same bundle name as the real one, and bundles of one name replace each other in
    // staging. If __MACOSX were entered, the order of the walk would decide which of the two
    // survived.
    writeFileBytes(tree / "__MACOSX/Foo.vst3/Contents/MacOS/._Foo", "fork");
    writeFileBytes(tree / "__MACOSX/Foo.vst3/Contents/._Info.plist", "fork");
    writeFileBytes(layout.base() / "Foo.zip", buildZip(zipEntriesOf(tree)));
    EXPECT_EQ(namesOf(unpack(layout.base() / "Foo.zip").plugins),
              std::vector<std::string>{"Foo.vst3"});
}

// The package is the third container here, after the image and the zip, and it must still be
// expanded. A zip at that same depth stays closed, as ContainersInsideContainersStopAfterTwoLevels
// shows, so the two kinds can't share one limit.
TEST_F(InstallerUnpacker, PackageInsideZipOnDiskImageIsStillExpanded) {
    ComponentPackage component;
    component.installLocation = "/Library/Audio/Plug-Ins/VST3";
    component.payload = bundlePayload("./", "Nested.vst3");
    component.encoding = PayloadEncoding::pbzx;
    const fs::path pkg = scratch("pkg") / "Nested.pkg";
    writeComponentPackage(pkg, component);

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is copied onto the volume below.
    std::ofstream(scratch("zip") / "Nested.zip", std::ios::binary)
        << buildZip({ZipEntry::file("Nested.pkg", readFileBytes(pkg))});
    const fs::path volume = scratch("zip-volume");
    fs::copy_file(scratch("zip") / "Nested.zip", volume / "Nested.zip");
    const UnpackedResult result = unpack(diskImage(volume, "Bundle.dmg"));
    EXPECT_EQ(namesOf(result.plugins), std::vector<std::string>{"Nested.vst3"});
    // The name is that of the item the user dropped, not of the zip or package in which the
    // plug-in was found.
    EXPECT_EQ(result.plugins.front().fromInstallerName, "Bundle.dmg");
}

// Pairs each error with what stays on disk. Code 1 leaves no staging folder, while codes 2 and 3
// leave one behind. Codes 4, 5 and 6 are covered by other tests here, which also expect none.
TEST_F(InstallerUnpacker, FailuresNameTheFileAndOnlyNothingFoundRemovesTheStaging) {
    const fs::path apps = scratch("apps");
    // Two apps are on the image so that the sentence has to choose: it must name "Install Foo.app"
    // and not the uninstaller.
    fs::create_directories(apps / "Install Foo.app/Contents");
    fs::create_directories(apps / "Uninstall Foo.app/Contents");
    const fs::path appImage = diskImage(apps, "Foo.dmg");

    std::ofstream(layout.base() / "Docs.zip", std::ios::binary)
        << buildZip({ZipEntry::file("Manual/readme.txt", "read me")});

    std::ofstream(layout.base() / "Broken.dmg") << "not a disk image";
    std::ofstream(layout.base() / "Broken.pkg") << "not a package";

    const struct {
        fs::path file;
        std::string error;
        bool stagingKept;
    } cases[] = {
        {appImage,
         "1: This download uses an installer app (Install Foo.app). Install it on this Mac first, "
         "then click Refresh and pick the plug-in from the list.",
         false},
        {layout.base() / "Docs.zip",
         "1: No Apple Silicon .vst3 or .component plug-ins were found inside Docs.zip.", false},
        {layout.base() / "Broken.dmg", "2: Could not open disk image Broken.dmg.", true},
        {layout.base() / "Broken.pkg", "3: Could not expand installer package Broken.pkg.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // A row with `stagingKept` leaves its folder behind, which would be counted again in the
        // next row. The directory is made anew at once because stagingFolders can't list a missing
        // one.
        fs::remove_all(layout.env().temporaryDirectory);
        fs::create_directories(layout.env().temporaryDirectory);
        EXPECT_EQ(failure(c.file), c.error);
        EXPECT_EQ(stagingFolders(layout).size(), c.stagingKept ? 1u : 0u);
    }
}

// What cannot be unpacked is said plainly, before any staging folder exists
// when the dropped item itself is the problem.
TEST_F(InstallerUnpacker, DamagedAndUnreadableDropsSayWhatIsWrong) {
    const std::string zip = buildZip({ZipEntry::file("Foo.vst3/Contents/Info.plist", "<plist/>"),
                                      ZipEntry::file("Foo.vst3/Contents/MacOS/Foo", arm64Executable())});
    writeFileBytes(layout.base() / "Empty.zip", "");
    // A zip keeps its directory of entries at the end, so the first third of the bytes has lost
    // it. What is left begins like a real archive, unlike the empty file above.
    writeFileBytes(layout.base() / "Cut.zip", zip.substr(0, zip.size() / 3));
    const fs::path fifo = layout.base() / "Pipe.zip";
    // Opening a pipe for reading waits until someone writes to it, and nobody does here. The
    // unpacker must therefore look at the kind of file before it opens it, or this test would hang
    // instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        fs::path file;
        std::string error;
    } cases[] = {
        {layout.base() / "Empty.zip",
         "5: The archive Empty.zip is damaged or incomplete, so no plug-in could be found in it. "
         "Download it again."},
        {layout.base() / "Cut.zip",
         "5: The archive Cut.zip is damaged or incomplete, so no plug-in could be found in it. "
         "Download it again."},
        {fifo, "6: Pipe.zip is not a file or a folder, so it cannot be unpacked."},
        {layout.base() / "Gone.zip", "6: Gone.zip does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(failure(c.file), c.error);
        // Needs no clean-up between rows, because each row must leave the directory empty for the
        // next.
        EXPECT_TRUE(stagingFolders(layout).empty());
    }
}

// "Foo.vst3/" is the bundle, as a shell's completion writes it.
TEST_F(InstallerUnpacker, TrailingSeparatorNamesTheItemItself) {
    const fs::path bundle = buildBundle(scratch("slash"), bundleSpec("Foo.vst3"));
    // With the slash at the end, the path's filename() is empty, so a name taken straight from it
    // would be blank both in staging and in fromInstallerName.
    const UnpackedResult result = unpack(bundle.string() + "/");
    ASSERT_EQ(namesOf(result.plugins), std::vector<std::string>{"Foo.vst3"});
    EXPECT_EQ(result.plugins.front().fromInstallerName, "Foo.vst3");
}

// The caller's stop ends the unpacking at its next step and leaves nothing.
TEST_F(InstallerUnpacker, CancelStopsAtTheNextStepAndRemovesTheStaging) {
    std::vector<ZipEntry> entries;
    // Fifty entries leave plenty of work after the stop at the third, so an unpacker that ignored
    // the flag would report a fourth and fail the check in the callback.
    for (int i = 0; i < 50; ++i) {
        entries.push_back(ZipEntry::file("Samples/" + std::to_string(i) + ".wav", "data"));
    }
    writeFileBytes(layout.base() / "Big.zip", buildZip(entries));
    std::atomic<bool> cancelled{false};
    std::uint64_t reports = 0;
    UnpackControl control;
    // The control holds a pointer to the flag and the callback holds references to locals, so both
    // must outlive the unpack call.
    control.cancelled = &cancelled;
    control.onProgress = [&](const UnpackProgress& p) {
        ++reports;
        EXPECT_LE(p.entries, 3u) << "went on after the stop";
        // Sets the flag from within a progress report, so the stop arrives in the middle of the
        // archive and not before it is opened.
        if (p.entries == 3) {
            cancelled = true;
        }
    };
    EXPECT_THROW(unpack(layout.base() / "Big.zip", {}, control), UnpackCancelled);
    // Makes sure the callback ran at all; without a report, its check on the entry count would
    // never have been made.
    EXPECT_GT(reports, 0u);
    EXPECT_TRUE(stagingFolders(layout).empty());
}

// Inspection decides compatibility; an Intel-only plug-in comes back marked so.
TEST_F(InstallerUnpacker, IntelOnlyPluginIsReturnedAsIncompatible) {
    // The bundle is built on disk first and its files are then listed by hand as zip entries, with
    // 0755 set on the executable.
    const fs::path intel = scratch("intel");
    buildBundle(intel, bundleSpec("Old.vst3", intelExecutable()));
    std::ofstream(layout.base() / "Old.zip", std::ios::binary)
        << buildZip({ZipEntry::folder("Old.vst3/"),
                     ZipEntry::file("Old.vst3/Contents/Info.plist",
                                    readFileBytes(intel / "Old.vst3/Contents/Info.plist")),
                     ZipEntry::file("Old.vst3/Contents/MacOS/Old",
                                    readFileBytes(intel / "Old.vst3/Contents/MacOS/Old"), 0755)});
    const UnpackedResult result = unpack(layout.base() / "Old.zip");
    // An Intel-only bundle counts as found: it comes back in the list with a reason and does not
    // end in error 1, although that sentence speaks of Apple Silicon plug-ins.
    ASSERT_EQ(result.plugins.size(), 1u);
    EXPECT_FALSE(result.plugins.front().isCompatible());
    EXPECT_TRUE(result.plugins.front().incompatibilityReason.has_value());
}

// Both copies are staged under the one path Plugins/Twin.vst3, so only one can remain. The extra
// file exists in the copy from folder B alone and so tells which of them won; a single plug-in in
// the list would not show that.
TEST_F(InstallerUnpacker, LaterBundleOfTheSameNameReplacesTheEarlier) {
    const fs::path volume = scratch("twins");
    buildBundle(volume / "A", bundleSpec("Twin.vst3"));
    BundleSpec second = bundleSpec("Twin.vst3");
    second.extraFiles = {{"Contents/Resources/second.txt", "2"}};
    buildBundle(volume / "B", second);
    const UnpackedResult result = unpack(diskImage(volume, "Twins.dmg"));
    ASSERT_EQ(result.plugins.size(), 1u);
    EXPECT_TRUE(
        fs::exists(result.stagingDirectory / "Plugins/Twin.vst3/Contents/Resources/second.txt"));
}

// The entry unpacks to 4 << 20 = 4194304 bytes against a limit of 1 << 20 = 1048576, so the limit
// is passed after a quarter of it. The other limits keep their defaults.
TEST_F(InstallerUnpacker, DecompressionBombStopsAtTheLimitAndLeavesNothing) {
    std::ofstream(layout.base() / "Bomb.zip", std::ios::binary)
        << buildZip({ZipEntry::file("big.wav", std::string(4 << 20, '\0'))});
    ExtractionLimits limits;
    limits.maxBytes = 1 << 20;
    const std::string error = failure(layout.base() / "Bomb.zip", limits);
    // Compares only the start of the sentence, so the wording after the file name may change
    // without breaking the test.
    EXPECT_TRUE(error.starts_with("4: Stopped unpacking Bomb.zip")) << error;
    EXPECT_TRUE(stagingFolders(layout).empty());
}

// ---- Harvesting an expanded package --------------------------------------------

class PackageHarvest : public InstallerUnpacker {
  protected:
    // Keeps the components in the order given, which matters when two of them install the same
    // file. The package is always named Product.pkg, so a second call in one test would overwrite
    // the first.
    UnpackedResult unpackProduct(const std::vector<ComponentPackage>& components) {
        const fs::path pkg = layout.base() / "Product.pkg";
        writeProductArchive(pkg, components);
        return unpack(pkg);
    }
};

TEST_F(PackageHarvest, LibraryFilesLandUnderTheStagedPrefixesAndTravelWithTheFirstPlugin) {
    // Three components: one with plug-ins, one with library files installed from the root, and one
    // that installs a file again. Aaa.vst3 deliberately shares the Components folder with
    // Foo.component, so it must be recognised by its extension and not by where it is installed.
    ComponentPackage plugins;
    plugins.name = "Plugins.pkg";
    plugins.installLocation = "/Library/Audio/Plug-Ins/Components/";
    plugins.payload = bundlePayload("./", "Foo.component");
    auto vst3 = bundlePayload("./", "Aaa.vst3");
    plugins.payload.insert(plugins.payload.end(), vst3.begin(), vst3.end());

    ComponentPackage content;
    content.name = "Content.pkg";
    // With the root as install location, the payload paths are already full paths.
    // "/Library/Application Support/Foo/data.bin" is staged below Library as "Application
    // Support/Foo/data.bin", and "/Users/Shared/Foo/..." as "Shared/Foo/...". The files with the
    // content "no" and the link to nowhere must be left out.
    content.installLocation = "/";
    content.encoding = PayloadEncoding::pbzx;
    content.payload = {
        PayloadEntry::file("./Library/Application Support/Foo/data.bin", "first"),
        PayloadEntry::file("./Library/Application Support/PACE/license.bin", "no"),
        PayloadEntry::file("./Library/Application Support/Avid/Audio/Plug-Ins/x", "no"),
        PayloadEntry::file("./Library/Audio/Plug-Ins/VST/Foo.vst/Contents/x", "no"),
        PayloadEntry::file("./Library/Audio/Plug-Ins/VST/readme.txt", "no"),
        PayloadEntry::file("./Library/Application Support/Foo/Foo.aaxplugin/Contents/x", "no"),
        PayloadEntry::file("./Library/Application Support/Foo/Foo.clap/x", "no"),
        PayloadEntry::symlink("./Library/Application Support/Foo/broken.lnk", "nowhere"),
        PayloadEntry::file("./Users/Shared/Foo/Samples/kick.wav", "kick"),
    };
    ComponentPackage later;
    later.name = "Later.pkg";
    // "/Library" joined with "./Application Support/Foo/data.bin" is the same target as in the
    // content component, so the two files meet on one staged path and the later component wins
    // with "second".
    later.installLocation = "/Library";
    later.payload = {PayloadEntry::file("./Application Support/Foo/data.bin", "second")};

    const UnpackedResult result = unpackProduct({plugins, content, later});
    EXPECT_EQ(namesOf(result.plugins), (std::vector<std::string>{"Aaa.vst3", "Foo.component"}));
    const fs::path library = result.stagingDirectory / "Library";
    // Compares the whole tree, so an empty folder left over from a skipped file would fail too.
    // For instance, no "Audio" folder may appear, although several skipped entries lie below it.
    EXPECT_EQ(treeOf(library), (std::map<std::string, std::string>{
                                   {"Application Support", "dir"},
                                   {"Application Support/Foo", "dir"},
                                   {"Application Support/Foo/data.bin", "file:second"},
                                   {"Shared", "dir"},
                                   {"Shared/Foo", "dir"},
                                   {"Shared/Foo/Samples", "dir"},
                                   {"Shared/Foo/Samples/kick.wav", "file:kick"}}));

    // Keeps only folders whose id starts with "staged|", since inspection may attach asset folders
    // from elsewhere. The two titles are compared in order.
    std::vector<std::string> titles;
    for (const auto& f : result.plugins.front().assetFolders) {
        if (f.id.starts_with("staged|")) {
            titles.push_back(f.title + " <- " + f.destinationLibrarySubpath);
            EXPECT_TRUE(f.isIncluded);
            EXPECT_FALSE(f.preserveExistingFiles);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Installer Support & Skins <- Application Support",
                                                "Shared Library <- Shared"}));
    // Two plug-ins are listed, so back() is Foo.component and not the one checked above.
    for (const auto& f : result.plugins.back().assetFolders) {
        EXPECT_FALSE(f.id.starts_with("staged|"))
            << "harvested folders go with the first plug-in only";
    }
}

TEST_F(PackageHarvest, InstallLocationIsTheFirstNonEmptyAttribute) {
    // The second row skips an empty attribute and takes the next one, even from another element,
    // and keeps its trailing slash. A value in single quotes is not read, so the third row falls
    // back to "/", as an empty text does. The texts are fragments and not whole XML documents, so
    // the reading can't depend on a complete one.
    const struct {
        const char* text;
        const char* location;
    } cases[] = {
        {R"(<pkg-info install-location="/Library/Audio/Plug-Ins/Components" auth="root">)",
         "/Library/Audio/Plug-Ins/Components"},
        {R"(<pkg-info install-location="" x="1"/><b install-location="/Users/Shared/"/>)",
         "/Users/Shared/"},
        {R"(<pkg-info install-location='/Library'>)", "/"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacInstallerUnpacker::installLocation(c.text), c.location) << c.text;
    }
}

// Presets lie below Audio, next to the plug-in folders, so they could be picked up twice or under
// a wider folder. One file at Audio/Presets/Vendor/Foo/Init.fxp must give one asset folder, rooted
// at Audio/Presets.
TEST_F(PackageHarvest, OnlyPresetsGiveExactlyOneTickedAssetFolder) {
    ComponentPackage flat;
    flat.name = "Presets.pkg";
    flat.installLocation = "/Library/Audio/Presets";
    flat.payload = {PayloadEntry::file("./Vendor/Foo/Init.fxp", "init")};
    ComponentPackage plugin;
    plugin.name = "Plugin.pkg";
    plugin.installLocation = "/Library/Audio/Plug-Ins/VST3";
    plugin.payload = bundlePayload("./", "Foo.vst3");
    writeProductArchive(layout.base() / "Foo.pkg", {flat, plugin});
    const UnpackedResult result = unpack(layout.base() / "Foo.pkg");
    ASSERT_EQ(result.plugins.size(), 1u);
    // Asks the collector directly for the staged Library, so asset folders that inspection
    // attaches to the plug-in from other places can't blur the count.
    const auto folders = MacInstallerUnpacker::collectStagedLibraryAssets(
        layout.env(), result.stagingDirectory / "Library");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].id, "staged|Audio/Presets");
    EXPECT_EQ(folders[0].title, "Installer Presets");
    // Counts files alone: the folders Vendor and Foo on the way to Init.fxp are not included.
    EXPECT_EQ(folders[0].fileCount, 1);
    EXPECT_TRUE(folders[0].isIncluded);
}

// ---- The macOS tools, played by scripts --------------------------------------------

// hdiutil attach answers with `mountPoint`; every call is appended to a log.
void writeFakeTool(const fs::path& tool, const fs::path& log, const std::string& body) {
    // "$*" joins the arguments with spaces, so each call becomes one line of the log. Appending
    // lets several tools share one log, which then shows the order of calls across them. The log
    // path stands in single quotes and so must not contain one itself.
    writeFileBytes(tool, "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n" + body);
    // The script is run as a program through its first line, which needs the execute permission.
    fs::permissions(tool, fs::perms::owner_all);
}

TEST_F(InstallerUnpacker, DiskImageIsDetachedAlsoWhenItsScanFails) {
    // An ordinary folder plays the mounted volume. The fake hdiutil names it as the mount point,
    // and the broken package in it makes the scan fail while the image is still attached.
    const fs::path volume = scratch("mounted");
    std::ofstream(volume / "Broken.pkg") << "x";
    const fs::path plist = layout.base() / "attach.plist";
    writeFileBytes(
        plist,
        writePropertyList(
            json{{"system-entities", json::array({{{"mount-point", volume.string()}}})}}, false));
    const fs::path log = layout.base() / "tools.log";
    HostEnvironment env = layout.env();
    env.tools.hdiutil = layout.base() / "hdiutil";
    env.tools.pkgutil = layout.base() / "pkgutil";
    // Prints the plist for "attach" alone. The closing "exit 0" is needed because the test in
    // brackets fails for "detach", and its status would otherwise become the result of the script.
    writeFakeTool(env.tools.hdiutil, log,
                  "[ \"$1\" = attach ] && cat '" + plist.string() + "'\nexit 0\n");
    // Fails on every call, which the unpacker must turn into error 3, the one for a package that
    // can't be expanded.
    writeFakeTool(env.tools.pkgutil, log, "exit 1\n");
    const fs::path image = layout.base() / "Mounted.dmg";
    // The content doesn't matter, since the fake hdiutil never reads the image.
    std::ofstream(image) << "image";

    auto backend = makeSystemToolContainerBackend(env);
    try {
        // Reaching the next line would mean that the failed expansion was swallowed, so it is
        // recorded as a failure of its own.
        MacInstallerUnpacker::unpack(env, image, *backend);
        ADD_FAILURE() << "the package inside should have failed";
    } catch (const UnpackError& e) {
        EXPECT_EQ(e.code(), 3);
    }
    const std::string calls = readFileBytes(log);
    EXPECT_NE(calls.find("attach -nobrowse -readonly -noverify -plist " + image.string()),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("--expand-full " + (volume / "Broken.pkg").string()), std::string::npos)
        << calls;
    // The detach must be the very last call in the log, after the failed expansion. Were it
    // skipped on the error path, the log would end with the pkgutil call and the user's volume
    // would stay mounted.
    EXPECT_TRUE(calls.ends_with("detach -force " + volume.string() + "\n")) << calls;
    EXPECT_TRUE(fs::exists(volume / "Broken.pkg")) << "a mounted volume is never changed";
}

}  // namespace
