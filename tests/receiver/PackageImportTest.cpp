// Package files imported into a fresh receiver folder: a well-formed package,
// a hostile one, packages without a usable manifest, and the limits. Beside
// the receiver's folder lies a sentinel folder that nothing may touch.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "receiver/PackageImport.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "support/ZipBuilder.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
namespace TP = TessavoxTransferProtocol;
using fixtures::buildRawZip;
using fixtures::buildZip;
using fixtures::RawZipEntry;
using fixtures::readFileBytes;
using fixtures::writeFileBytes;
using fixtures::ZipEntry;
using Kind = PackageImportError::Kind;

// Serves both as the packed manifest and as the value expected back. The half second in createdAt
// is exact in binary, so comparing the doubles for equality is sound.
TP::PackageManifest sampleManifest() {
    TP::PackageManifest manifest;
    manifest.createdAt = 788'000'000.5;
    manifest.sourceMacName = "Studio Mac";
    // The second bundle was gone from the Mac: listed, but without a folder.
    manifest.plugins = {{"Foo", "Foo.vst3", true, "instrument", "Acme", 2, 1234},
                        {"Gone", "Gone.component", std::nullopt, std::nullopt, std::nullopt, 0, 0}};
    return manifest;
}

ZipEntry manifestEntry() {
    return ZipEntry::file("manifest.json", sampleManifest().encoded());
}

// Gives each test its own temporary folder with three neighbours: the package file, the receiver's
// folder and the sentinel. The receiver's folder is not made in SetUp, so a test can tell from its
// absence that an import wrote nothing.
class PackageImportTest : public ::testing::Test {
  protected:
    void SetUp() override { writeFileBytes(sentinel() / "keep.txt", "keep"); }

    // Replaces the package file of any earlier call and lets the importer's exceptions through.
    // The receiver's folder is kept between calls, so a test importing twice has to clear it if
    // leftovers matter.
    ImportedPackage import(const std::string& packageBytes,
                           const PackageImportLimits& limits = {}) {
        writeFileBytes(package(), packageBytes);
        return importTessavoxPackage(package(), dir(), limits);
    }

    // What `import` throws; fails the test when it returns.
    PackageImportError importError(const std::string& packageBytes,
                                   const PackageImportLimits& limits = {}) {
        try {
            import(packageBytes, limits);
        } catch (const PackageImportError& e) {
            return e;
        }
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and a dummy error returned.
        ADD_FAILURE() << "the import did not fail";
        return {Kind::damaged, ""};
    }

    // Compares the whole set of names beside the receiver's folder, so a file that escaped under
    // any name is noticed. Call it only after a package has been written, since in.tessavox is
    // expected to be there.
    void expectSentinelUntouchedAndNoPartials() {
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
            beside.insert(entry.path().filename().string());
        }
        // Taken out of the comparison because a refused import may not have created it.
        beside.erase("recv");
        EXPECT_EQ(beside, (std::set<std::string>{"sentinel", "in.tessavox"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(sentinel()), fs::directory_iterator()), 1);
        EXPECT_EQ(readFileBytes(sentinel() / "keep.txt"), "keep");
        if (fs::exists(dir())) {
            // The iterator does not enter linked folders by default, so a link planted in the
            // library does not lead the walk into the sentinel.
            for (const auto& entry : fs::recursive_directory_iterator(dir())) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".tvx-partial"))
                    << entry.path();
            }
        }
    }

    [[nodiscard]] fs::path dir() const { return tmp_.path() / "recv"; }
    [[nodiscard]] fs::path plugins() const { return dir() / "plugins"; }
    [[nodiscard]] fs::path library() const { return dir() / "library"; }
    [[nodiscard]] fs::path sentinel() const { return tmp_.path() / "sentinel"; }
    [[nodiscard]] fs::path package() const { return tmp_.path() / "in.tessavox"; }

  private:
    // Declared in the fixture, which GoogleTest builds anew for each test, so no files carry over
    // from one test to the next.
    fixtures::TemporaryFolder tmp_;
};

TEST_F(PackageImportTest, UnpacksBothRootsWithLinksAndReportsWhatItImported) {
    // Mixes what must arrive (files, inner links) with what must not: Finder leftovers, a file
    // outside both roots, and a set-user-id bit on the executable.
    const auto result = import(buildZip({
        manifestEntry(),
        ZipEntry::folder("Plugins/"),
        ZipEntry::folder("Library/"),
        ZipEntry::folder("Plugins/Foo.vst3/"),
        ZipEntry::file("Plugins/Foo.vst3/Contents/Info.plist", "<plist/>"),
        ZipEntry::file("Plugins/Foo.vst3/Contents/MacOS/Foo", "binary", 04755),
        ZipEntry::symlink("Plugins/Foo.vst3/Contents/Current", "MacOS"),
        ZipEntry::file("Plugins/Foo.vst3/Contents/.DS_Store", "junk"),
        ZipEntry::file("Library/Application Support/Acme/Presets/a.preset", "preset"),
        ZipEntry::symlink("Library/Application Support/Acme/Latest", "Presets/a.preset"),
        ZipEntry::file("Library/Application Support/Acme/._a.preset", "fork"),
        ZipEntry::file("notes.txt", "not part of the layout"),
    }));

    EXPECT_EQ(result.manifest, sampleManifest());
    // "Gone" is in the manifest but has no entries in the package, so it is not reported as
    // imported.
    EXPECT_EQ(result.importedNames, std::vector<std::string>{"Foo.vst3"});
    // Info.plist, Foo and a.preset. Links, folders and dropped files do not count.
    EXPECT_EQ(result.filesWritten, 3);
    // "<plist/>" has 8 bytes, "binary" and "preset" 6 each, 20 in all.
    EXPECT_EQ(result.bytesWritten, 8u + 6u + 6u);
    // The .DS_Store and ._ files are dropped without a warning; only notes.txt earns one.
    EXPECT_EQ(result.warnings, std::vector<std::string>{
                                   "Ignored 'notes.txt' because it is not in Plugins or Library."});

    EXPECT_EQ(readFileBytes(plugins() / "Foo.vst3/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(fs::read_symlink(plugins() / "Foo.vst3/Contents/Current"), "MacOS");
    // Reads through the link, so this also shows that its relative target resolves after the move
    // to the new folder.
    EXPECT_EQ(readFileBytes(library() / "Application Support/Acme/Latest"), "preset");
    EXPECT_FALSE(fs::exists(plugins() / "Foo.vst3/Contents/.DS_Store"));
    EXPECT_FALSE(fs::exists(library() / "Application Support/Acme/._a.preset"));
    EXPECT_FALSE(fs::exists(dir() / "notes.txt"));
    // Neither set-id nor executable bits survive.
    struct stat info {};
    ASSERT_EQ(::stat((plugins() / "Foo.vst3/Contents/MacOS/Foo").c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so 04755 has to come
    // out as plain 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    expectSentinelUntouchedAndNoPartials();
}

// The Mac writes UTF-8 names; some writers leave out the flag that says so.
TEST_F(PackageImportTest, NonAsciiNamesArriveWithOrWithoutTheUtf8Flag) {
    std::string bytes =
        buildRawZip({{"manifest.json", 0100644, sampleManifest().encoded(), std::nullopt},
                     {"Library/Présets/ü.preset", 0100644, "p", std::nullopt}});
    // The flagged round must come first, because the other one clears the flag in the shared bytes
    // for good.
    for (const bool flagged : {true, false}) {
        if (!flagged) {
            // The general-purpose flags sit 6 bytes into a local header, 8 into a central one.
            for (const auto& [signature, offset] :
                 {std::pair{std::string("PK\3\4"), 6}, std::pair{std::string("PK\1\2"), 8}}) {
                for (auto at = bytes.find(signature); at != std::string::npos;
                     at = bytes.find(signature, at + 1)) {
                    // The flags are a little-endian 16-bit field, so bit 11 lies in its second
                    // byte, hence the + 1. Zeroing that byte clears bits 8 to 15 together.
                    bytes[at + offset + 1] = 0;  // bit 11, the UTF-8 flag
                }
            }
        }
        const auto result = import(bytes);
        EXPECT_EQ(result.filesWritten, 1) << flagged;
        // front() is evaluated only when the check fails, and then there is a warning to show.
        EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
        EXPECT_EQ(readFileBytes(library() / "Présets/ü.preset"), "p") << flagged;
        // Otherwise the second round could pass on the file the first one wrote.
        fs::remove_all(dir());
    }
}

TEST_F(PackageImportTest, HostileEntriesAreSkippedAndTheGoodOnesWritten) {
    // Left by someone else: a link in the library pointing at the sentinel.
    fs::create_directories(library());
    // Made before the import, so the importer meets a link that did not come from the package and
    // must not write through it.
    fs::create_directory_symlink(sentinel(), library() / "planted");

    const std::string manifest = sampleManifest().encoded();
    // The file type for a symbolic link (0120000) with permissions 0777. The device entry below
    // uses 0020000, a character device.
    constexpr std::uint32_t kLink = 0120777;
    // The target of out climbs from Foo.vst3 over plugins and recv to the temporary folder, so it
    // would reach the real sentinel. Entries that go through a link come after that link, as the
    // order decides what is in their way.
    const auto result = import(buildRawZip({
        {"manifest.json", 0100644, manifest, std::nullopt},
        {"../escape.txt", 0100644, "x", std::nullopt},
        {"/absolute.txt", 0100644, "x", std::nullopt},
        {"Plugins/../../x.txt", 0100644, "x", std::nullopt},
        {"Plugins/Foo.vst3/../../../y.txt", 0100644, "x", std::nullopt},
        {"Library//../z.txt", 0100644, "x", std::nullopt},
        {"Plugins/Foo.vst3/out", kLink, "../../../sentinel", std::nullopt},
        {"Plugins/Foo.vst3/out/evil.txt", 0100644, "x", std::nullopt},
        {"Plugins/Foo.vst3/abs", kLink, "/tmp", std::nullopt},
        {"Library/planted/evil.txt", 0100644, "x", std::nullopt},
        {"Library/inner", kLink, ".", std::nullopt},
        {"Library/inner/through.txt", 0100644, "x", std::nullopt},
        {"Library/device", 0020644, "", std::nullopt},
        {"Plugins/Foo.vst3/Contents/Info.plist", 0100644, "good", std::nullopt},
    }));

    EXPECT_EQ(readFileBytes(plugins() / "Foo.vst3/Contents/Info.plist"), "good");
    EXPECT_EQ(result.importedNames, std::vector<std::string>{"Foo.vst3"});
    // A link to its own folder stays inside the library, so it is made; only writing through it is
    // refused.
    EXPECT_EQ(fs::read_symlink(library() / "inner"), ".");
    // The escaping link was never made, so its "child" is an ordinary folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(plugins() / "Foo.vst3/out")));
    // symlink_status looks at the name itself. Plain exists would follow a link and miss one whose
    // target is absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugins() / "Foo.vst3/abs")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(library() / "device")));
    // Writing through inner would have put the file here, as inner points at the library itself.
    EXPECT_FALSE(fs::exists(library() / "through.txt"));
    // Looked up as a set, so neither the order of the warnings nor additional ones matter. The
    // texts give just the last part of a path: evil.txt is the one below planted, since the one
    // below out is written as an ordinary file.
    const std::set<std::string> warnings(result.warnings.begin(), result.warnings.end());
    for (const char* expected : {
             "Ignored 'escape.txt' because it is not in Plugins or Library.",
             "Ignored 'absolute.txt' because it is not in Plugins or Library.",
             "Skipped 'x.txt' because its path leads outside its folder.",
             "Skipped 'y.txt' because its path leads outside its folder.",
             "Skipped 'z.txt' because its path leads outside its folder.",
             "Skipped shortcut 'out' pointing outside its folder.",
             "Skipped shortcut 'abs' pointing outside its folder.",
             "Skipped 'evil.txt' because a link or file is in its way.",
             "Skipped 'through.txt' because a link or file is in its way.",
             "Skipped 'device' because it is not a file, folder or link.",
         }) {
        EXPECT_TRUE(warnings.contains(expected)) << expected;
    }
    expectSentinelUntouchedAndNoPartials();
}

TEST_F(PackageImportTest, PackagesWithoutAUsableManifestAreRefusedBeforeAnythingIsWritten) {
    auto manifestJson = sampleManifest().toJson();
    // Still valid JSON, but one required key short, which tells this refusal apart from the one
    // for a manifest that cannot be parsed.
    manifestJson.erase("sourceMacName");
    // The manifest must be a regular file at the top level: a link to a good one and a good one in
    // a subfolder both count as none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {buildZip({ZipEntry::file("Plugins/Foo.vst3/x", "x")}),
         "This is not a Tessavox package: it has no manifest.json."},
        {buildZip({ZipEntry::file("manifest.json", "{not json"), ZipEntry::file("Plugins/a", "")}),
         "This is not a Tessavox package: the manifest is not valid JSON."},
        {buildZip({ZipEntry::file("manifest.json", manifestJson.dump())}),
         "This is not a Tessavox package: the key 'sourceMacName' is missing."},
        {buildZip({ZipEntry::symlink("manifest.json", "Plugins/m.json"),
                   ZipEntry::file("Plugins/m.json", sampleManifest().encoded())}),
         "This is not a Tessavox package: it has no manifest.json."},
        {buildZip({ZipEntry::file("sub/manifest.json", sampleManifest().encoded())}),
         "This is not a Tessavox package: it has no manifest.json."},
        {"just some text, not a zip", "This is not a Tessavox package: it is not a ZIP archive."},
        {"", "This is not a Tessavox package: it is not a ZIP archive."},
    };
    for (const auto& [bytes, message] : cases) {
        const auto error = importError(bytes);
        EXPECT_EQ(error.kind(), Kind::notAPackage) << message;
        EXPECT_EQ(std::string(error.what()), message);
        // The folder itself must be absent, not merely empty, so the manifest has to be judged
        // before any folder is created. As no case creates it, the loop needs no clearing.
        EXPECT_FALSE(fs::exists(dir())) << message;
    }
    PackageImportLimits smallManifest;
    // Less than the sample manifest takes up, so a manifest that is otherwise fine is refused for
    // its size alone.
    smallManifest.maxManifestBytes = 64;
    const auto error = importError(buildZip({manifestEntry()}), smallManifest);
    EXPECT_STREQ(error.what(), "This is not a Tessavox package: its manifest is too large.");
    EXPECT_FALSE(fs::exists(dir()));
    expectSentinelUntouchedAndNoPartials();
}

TEST_F(PackageImportTest, AMissingPackageFileIsUnreadable) {
    try {
        // Called directly because the fixture's helpers would write the package first. The
        // sentinel check is left out for the same reason: it expects in.tessavox to exist.
        importTessavoxPackage(package(), dir());
        ADD_FAILURE() << "imported a missing file";
    } catch (const PackageImportError& e) {
        EXPECT_EQ(e.kind(), Kind::unreadable);
        // Only the start is compared; the text after the colon is not fixed here.
        EXPECT_TRUE(std::string(e.what()).starts_with("Could not open the package in.tessavox: "))
            << e.what();
    }
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(PackageImportTest, LimitsStopABombAndTooManyEntries) {
    const std::string zeros(4 * 1024 * 1024, '\0');
    const std::string bomb = buildZip({manifestEntry(), ZipEntry::file("Library/zeros", zeros)});
    // Makes sure that the package file itself is far below the 1 MiB limit, so only the unpacked
    // size can trigger it.
    ASSERT_LT(bomb.size(), 64u * 1024) << "deflated far below its size";

    PackageImportLimits oneMiB;
    // 1,048,576 bytes, against 4,194,304 in the zeros file.
    oneMiB.maxTotalBytes = 1024 * 1024;
    auto error = importError(bomb, oneMiB);
    EXPECT_EQ(error.kind(), Kind::tooLarge);
    EXPECT_STREQ(error.what(), "The package unpacks to more than 1048576 bytes.");

    PackageImportLimits fewEntries;
    // The package has four: the manifest, two folders and one file. The manifest and folders count
    // as well.
    fewEntries.maxEntries = 3;
    error = importError(buildZip({manifestEntry(), ZipEntry::folder("Plugins/"),
                                  ZipEntry::folder("Library/"), ZipEntry::file("Library/a", "a")}),
                        fewEntries);
    EXPECT_EQ(error.kind(), Kind::tooLarge);
    EXPECT_STREQ(error.what(), "The package holds more than 3 items.");
    EXPECT_FALSE(fs::exists(dir())) << "both found before anything was written";
    expectSentinelUntouchedAndNoPartials();
}

// A damaged entry costs that entry only: no file with wrong bytes appears.
TEST_F(PackageImportTest, AnEntryFailingItsChecksumIsSkipped) {
    std::string bytes =
        buildRawZip({{"manifest.json", 0100644, sampleManifest().encoded(), std::nullopt},
                     {"Library/bad", 0100644, "original", std::nullopt},
                     {"Library/good", 0100644, "fine", std::nullopt}});
    // Changes one letter after the checksum was computed. The length stays the same, so only the
    // checksum can give it away. Searching for the text works because the raw entry is stored
    // uncompressed.
    bytes[bytes.find("original")] = 'O';

    const auto result = import(bytes);
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Skipped 'bad' because it is damaged in the package."});
    EXPECT_FALSE(fs::exists(library() / "bad"));
    EXPECT_EQ(readFileBytes(library() / "good"), "fine");
    expectSentinelUntouchedAndNoPartials();
}

// Both headers claim a small size; the deflated data expands to far more.
// The import stops past the declared size and keeps nothing of the entry.
TEST_F(PackageImportTest, AnEntryLargerThanItDeclaresEndsTheImport) {
    const std::string zeros(4 * 1024 * 1024, '\0');
    std::string bytes = buildZip({manifestEntry(), ZipEntry::file("Library/zeros", zeros)});
    // Overwrites the declared unpacked size in one header and leaves the compressed size alone.
    // The assertion ends only this lambda, not the test.
    const auto patchSize = [&bytes](std::string_view signature, std::size_t sizeOffset) {
        // The last occurrence of the name is in the central directory. Searching back from there
        // finds the nearest header of the wanted type, which belongs to zeros because it is the
        // last entry.
        const std::size_t header = bytes.rfind(signature, bytes.rfind("Library/zeros"));
        ASSERT_NE(header, std::string::npos);
        // 0x64 is 100, stored in four little-endian bytes. The length is given because the text
        // contains zero bytes.
        bytes.replace(header + sizeOffset, 4, std::string("\x64\0\0\0", 4));  // 100 bytes
    };
    patchSize("PK\3\4", 22);  // local header
    patchSize("PK\1\2", 24);  // central directory

    const auto error = importError(bytes);
    EXPECT_EQ(error.kind(), Kind::damaged) << error.what();
    EXPECT_STREQ(error.what(), "The package is damaged: 'zeros' holds more data than it declares.");
    EXPECT_FALSE(fs::exists(library() / "zeros"));
    expectSentinelUntouchedAndNoPartials();
}

// An import that ends inside a bundle, because the package is damaged there
// or because it was stopped, leaves the bundles it finished in place and no
// trace of the one it was writing: no half bundle under its name (the
// device would list it as installed), no hidden copy, and the copy that was
// installed before untouched.
TEST_F(PackageImportTest, AnImportEndedInsideABundleLeavesNoHalfBundle) {
    const std::string zeros(4 * 1024 * 1024, '\0');
    // The order matters: Foo is complete before Bar begins, and Bar's big file comes last, so both
    // endings fall inside Bar.
    const std::string whole = buildZip({manifestEntry(),
                                        ZipEntry::file("Plugins/Foo.vst3/Contents/Info.plist", "foo"),
                                        ZipEntry::file("Plugins/Bar.vst3/Contents/Info.plist", "new"),
                                        ZipEntry::file("Plugins/Bar.vst3/Contents/MacOS/Bar", zeros)});
    // Bar's executable claims 100 bytes in both headers and holds 4 MiB.
    std::string damaged = whole;
    // Bar's executable is the last entry, so searching back from its last mention finds its own
    // headers: size at offset 22 in the local one, 24 in the central one.
    for (const auto& [signature, offset] : {std::pair<std::string_view, std::size_t>{"PK\3\4", 22},
                                            {"PK\1\2", 24}}) {
        const std::size_t header =
            damaged.rfind(signature, damaged.rfind("Plugins/Bar.vst3/Contents/MacOS/Bar"));
        ASSERT_NE(header, std::string::npos);
        damaged.replace(header + offset, 4, std::string("\x64\0\0\0", 4));
    }
    // Stops once Bar's first file is written, while Bar is still hidden.
    const auto insideBar = [this] {
        for (const auto& entry : fs::directory_iterator(plugins())) {
            const fs::path plist = entry.path() / "Contents" / "Info.plist";
            // Three marks identify the copy being written: a name starting with a dot, a plist
            // already in place, and the text "new", which neither Foo nor the installed Bar has.
            if (entry.path().filename().string().starts_with(".") && fs::exists(plist) &&
                readFileBytes(plist) == "new") {
                return true;
            }
        }
        return false;
    };
    struct Ending {
        const char* name;
        // Only refers to the package bytes, which are declared above and outlive the loop.
        const std::string& package;
        std::function<bool()> stop;
        Kind kind;
    };
    // The damaged case has an empty stop function and so ends through its data; the stopped case
    // uses the intact package, so only the stop can end it.
    for (const Ending& ending : {Ending{"damaged", damaged, {}, Kind::damaged},
                                 Ending{"stopped", whole, insideBar, Kind::cancelled}}) {
        SCOPED_TRACE(ending.name);
        // Each ending starts from the same state: no Foo, and an older Bar installed. Without
        // this, Foo from the first round would satisfy the second.
        fs::remove_all(dir());
        writeFileBytes(plugins() / "Bar.vst3" / "Contents" / "Info.plist", "old");
        writeFileBytes(package(), ending.package);
        try {
            // Called directly because the fixture's helper takes no stop function.
            importTessavoxPackage(package(), dir(), {}, ending.stop);
            ADD_FAILURE() << "the import did not end early";
        } catch (const PackageImportError& error) {
            EXPECT_EQ(error.kind(), ending.kind) << error.what();
        }
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(plugins())) {
            names.insert(entry.path().filename().string());
        }
        // An exact set, so a hidden working copy left behind would fail here whatever its name.
        EXPECT_EQ(names, (std::set<std::string>{"Bar.vst3", "Foo.vst3"}));
        EXPECT_EQ(readFileBytes(plugins() / "Foo.vst3" / "Contents" / "Info.plist"), "foo");
        EXPECT_EQ(readFileBytes(plugins() / "Bar.vst3" / "Contents" / "Info.plist"), "old");
        // The old Bar had no such folder, so finding one would mean that new files had been merged
        // into the installed copy.
        EXPECT_FALSE(fs::exists(plugins() / "Bar.vst3" / "Contents" / "MacOS"));
        expectSentinelUntouchedAndNoPartials();
    }
}

}  // namespace
}  // namespace tessavox
