/*
 * Builds installer packages from fixtures, runs expandInstallerPackage on them and compares the
 * folder tree on disk with the expected one. PkgSandbox supplies the package path, a destination
 * that does not exist yet and a new ExtractionBudget per run. Three outcomes are kept apart: true
 * for an expanded package, false for one that cannot be read or whose destination already exists,
 * and an UnpackError when the budget runs out. Entries that would leave their payload are dropped
 * while the rest still expands. bundlePayload and expandedBundle describe the same files, so a
 * change to one needs the matching change in the other.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ExtractionTestSupport.hpp"
#include "MacCompanion/installer/ArchiveExtraction.hpp"
#include "MacCompanion/installer/PbzxStream.hpp"
#include "MacCompanion/installer/UnpackError.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/PkgBuilder.hpp"

using namespace tessavox;
using namespace tessavox::testing;
using fixtures::ComponentPackage;
using fixtures::PayloadEncoding;
using fixtures::PayloadEntry;

namespace {

// The package lies beside a sandbox that holds only the destination, so any
// write outside the destination shows up in the sandbox.
struct PkgSandbox {
    // Must stay the first member: the three paths below are initialised from it in declaration
    // order. It is also destroyed last.
    fixtures::TemporaryFolder tmp;
    fs::path package = tmp.path() / "Download.pkg";
    fs::path sandbox = tmp.path() / "sandbox";
    fs::path destination = sandbox / "pkg_dest";

    // Creates the sandbox but not the destination, because expansion refuses a destination that is
    // already there.
    PkgSandbox() { fs::create_directories(sandbox); }

    // Each call starts with an unused budget, so one run cannot eat into the next one's limits. An
    // UnpackError passes through to the caller; only the readable or unreadable verdict comes back
    // as the bool.
    bool expand(ExtractionLimits limits = {}) {
        ExtractionBudget budget("Download.pkg", limits);
        return expandInstallerPackage(package, destination, budget);
    }
};

// Spelled with the leading "./" that payload entries carry. Tests that look for the file on disk
// cut it off with substr(2), and the trailing slash lets names be appended directly.
const std::string kVst3 = "./Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/";
const std::string kFramework = kVst3 + "Frameworks/Core.framework/";

// A bundle with the links real plug-ins carry, and a preset beside it.
std::vector<PayloadEntry> bundlePayload() {
    // Most parent folders, such as Contents/MacOS, have no entry of their own, yet expandedBundle
    // lists them as directories. The binary's bytes contain a NUL, so its length of 6 is given
    // explicitly; without it the string would end after four bytes.
    return {
        PayloadEntry::folder("."),
        PayloadEntry::folder("./Library"),
        PayloadEntry::file(kVst3 + "Info.plist", "<plist/>"),
        PayloadEntry::file(kVst3 + "MacOS/Foo", std::string("\xCF\xFA\xED\xFE\0\x01", 6), 0755),
        PayloadEntry::file(kFramework + "Versions/A/Core", "core", 0755),
        PayloadEntry::symlink(kFramework + "Versions/Current", "A"),
        PayloadEntry::symlink(kFramework + "Core", "Versions/Current/Core"),
        PayloadEntry::file("./Library/Audio/Presets/Foo/Init.aupreset", "preset"),
    };
}

// The payload above as it must appear below "Payload/".
std::map<std::string, std::string> expandedBundle(const std::string& payload) {
    // The payload argument ends in a slash and replaces the "./" of the entries. Where a folder
    // itself is the key, substr drops the trailing slash again. Values read "dir", "file:" plus
    // the content, or "link:" plus the target, so MacOS/Foo needs 5 + 6 = 11 bytes.
    const std::string vst3 = payload + "Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/";
    const std::string fw = vst3 + "Frameworks/Core.framework/";
    return {
        {payload + "Library", "dir"},
        {payload + "Library/Audio", "dir"},
        {payload + "Library/Audio/Plug-Ins", "dir"},
        {payload + "Library/Audio/Plug-Ins/VST3", "dir"},
        {payload + "Library/Audio/Plug-Ins/VST3/Foo.vst3", "dir"},
        {vst3.substr(0, vst3.size() - 1), "dir"},
        {vst3 + "Info.plist", "file:<plist/>"},
        {vst3 + "MacOS", "dir"},
        {vst3 + "MacOS/Foo", std::string("file:\xCF\xFA\xED\xFE\0\x01", 11)},
        {vst3 + "Frameworks", "dir"},
        {fw.substr(0, fw.size() - 1), "dir"},
        {fw + "Versions", "dir"},
        {fw + "Versions/A", "dir"},
        {fw + "Versions/A/Core", "file:core"},
        {fw + "Versions/Current", "link:A"},
        {fw + "Core", "link:Versions/Current/Core"},
        {payload + "Library/Audio/Presets", "dir"},
        {payload + "Library/Audio/Presets/Foo", "dir"},
        {payload + "Library/Audio/Presets/Foo/Init.aupreset", "file:preset"},
    };
}

struct EncodingCase {
    std::string name;
    PayloadEncoding encoding;
    // Picks the cpio header style inside the payload: true for newc, false for odc.
    bool newc;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name;
}

class FlatPackageEncodings : public ::testing::TestWithParam<EncodingCase> {};

}  // namespace

// Runs once per encoding with the same payload, so every variant has to produce an identical tree.
// Only the encoding and the cpio header style differ between runs.
TEST_P(FlatPackageEncodings, ExpandsPayloadIntoFolder) {
    PkgSandbox box;
    ComponentPackage component;
    component.installLocation = "/";
    component.payload = bundlePayload();
    component.encoding = GetParam().encoding;
    component.newcCpio = GetParam().newc;
    fixtures::writeComponentPackage(box.package, component);

    ASSERT_TRUE(box.expand());
    // expandedBundle covers only what lies below "Payload/". The Payload folder and the two other
    // package members are added here, and since whole maps are compared, an extra file fails the
    // test just as a missing one does.
    auto expected = expandedBundle("Payload/");
    expected["Payload"] = "dir";
    expected["PackageInfo"] = "file:" + fixtures::packageInfo(component);
    expected["Bom"] = "file:" + std::string("BOMStore") + std::string(24, '\0');
    EXPECT_EQ(treeOf(box.destination), expected);
    struct stat info {};
    // treeOf's entries carry no permissions, so the executable bit is checked separately. Without
    // it an expanded plug-in binary could match in content and still not be executable.
    ASSERT_EQ(
        ::stat((box.destination / ("Payload/" + kVst3.substr(2) + "MacOS/Foo")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// The last argument turns the case name into the test's suffix, for example
// "Cases/FlatPackageEncodings.ExpandsPayloadIntoFolder/GzipOdc". Such names must be unique and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatPackageEncodings,
    ::testing::Values(EncodingCase{"GzipOdc", PayloadEncoding::gzipCpio, false},
                      EncodingCase{"GzipNewc", PayloadEncoding::gzipCpio, true},
                      EncodingCase{"Xz", PayloadEncoding::xzCpio, false},
                      EncodingCase{"Bzip2", PayloadEncoding::bzip2Cpio, false},
                      EncodingCase{"Plain", PayloadEncoding::plainCpio, false},
                      EncodingCase{"Pbzx", PayloadEncoding::pbzx, false}),
    [](const auto& param) { return param.param.name; });

TEST(PackageExpansion, ProductArchiveKeepsDistributionAndExpandsEachComponent) {
    PkgSandbox box;
    ComponentPackage instrument;
    instrument.name = "Foo.pkg";
    instrument.identifier = "com.example.foo";
    instrument.installLocation = "/";
    instrument.payload = bundlePayload();
    instrument.encoding = PayloadEncoding::pbzx;
    // Only this component has scripts, so a Scripts folder is expected under "Foo.pkg" and none
    // under "Foo Content.pkg". The space in the second name also checks that component names are
    // used unchanged as folder names.
    instrument.scripts = std::vector{PayloadEntry::file("./postinstall", "#!/bin/sh\n", 0755)};
    ComponentPackage content;
    content.name = "Foo Content.pkg";
    content.identifier = "com.example.foo.content";
    content.installLocation = "/Library/Application Support/Foo";
    content.payload = {PayloadEntry::file("./Samples/Kick.wav", "RIFF")};
    fixtures::writeProductArchive(box.package, {instrument, content}, fixtures::XarEncoding::none);

    ASSERT_TRUE(box.expand());
    const auto tree = treeOf(box.destination);
    auto expected = expandedBundle("Foo.pkg/Payload/");
    // The Distribution text is copied from the tree itself, so this comparison only proves that
    // the member exists: if it is absent, the expected map still has the key and the maps differ.
    // Its content is checked below by looking for the "#Foo.pkg" reference.
    expected.insert({
        {"Distribution", tree.count("Distribution") ? tree.at("Distribution") : "missing"},
        {"Resources", "dir"},
        {"Resources/en.lproj", "dir"},
        {"Resources/en.lproj/Welcome.rtf", "file:{\\rtf1 Welcome}"},
        {"Foo.pkg", "dir"},
        {"Foo.pkg/PackageInfo", "file:" + fixtures::packageInfo(instrument)},
        {"Foo.pkg/Bom", "file:" + std::string("BOMStore") + std::string(24, '\0')},
        {"Foo.pkg/Payload", "dir"},
        {"Foo.pkg/Scripts", "dir"},
        {"Foo.pkg/Scripts/postinstall", "file:#!/bin/sh\n"},
        {"Foo Content.pkg", "dir"},
        {"Foo Content.pkg/PackageInfo", "file:" + fixtures::packageInfo(content)},
        {"Foo Content.pkg/Bom", "file:" + std::string("BOMStore") + std::string(24, '\0')},
        {"Foo Content.pkg/Payload", "dir"},
        {"Foo Content.pkg/Payload/Samples", "dir"},
        {"Foo Content.pkg/Payload/Samples/Kick.wav", "file:RIFF"},
    });
    EXPECT_EQ(tree, expected);
    EXPECT_NE(tree.at("Distribution").find("#Foo.pkg"), std::string::npos);
    // Reads through both framework links: Core leads to Versions/Current/Core, and Current leads
    // to A, which ends at Versions/A/Core. It would fail if a link had been stored as text or
    // pointed elsewhere.
    EXPECT_EQ(readFileBytes(box.destination / "Foo.pkg/Payload" / kFramework.substr(2) / "Core"),
              "core");
}

TEST(PackageExpansion, PbzxChunksStoredAndCompressedDecodeInOrder) {
    PkgSandbox box;
    // Only full 16 MiB chunks are followed by another: three chunks need
    // more than 32 MiB of cpio. The pattern keeps xz fast.
    std::string sample(33 << 20, '\0');
    for (std::size_t i = 0; i < sample.size(); ++i) {
        // Byte 0 is 0, byte 1 is 7 and byte 4096 is 1, because every 4096 bytes the sequence moves
        // on by one. The pattern repeats only after 1 MiB, so data displaced by less than that
        // does not compare equal.
        sample[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    }
    ComponentPackage component;
    component.payload = {PayloadEntry::file("./Samples/Long.wav", sample),
                         PayloadEntry::file("./Samples/Short.wav", "short")};
    component.encoding = PayloadEncoding::pbzx;
    // Stores one of the three chunks as it is and leaves the others to xz, so a single stream has
    // to switch between both ways of reading. Level 0 is the fastest xz preset.
    component.pbzx.storedChunks = {1};
    component.pbzx.xzLevel = 0;
    fixtures::writeComponentPackage(box.package, component);

    ASSERT_TRUE(box.expand());
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both 33 MiB strings on a
    // mismatch.
    EXPECT_TRUE(readFileBytes(box.destination / "Payload/Samples/Long.wav") == sample);
    EXPECT_EQ(readFileBytes(box.destination / "Payload/Samples/Short.wav"), "short");
}

// Mixes entries that must be dropped with ones that must survive. Expansion still has to return
// true, since a refused entry does not make the package unreadable.
TEST(PackageExpansion, HostilePayloadEntriesStayInsideTheirPayload) {
    PkgSandbox box;
    // An absolute path in the sandbox but beside the destination, where strayEntries would report
    // it. The relative entries aim at the same spot: from sandbox/pkg_dest/Payload,
    // "../../escaped" climbs two folders and lands at sandbox/escaped.
    const std::string outside = (box.sandbox / "escaped").string();
    ComponentPackage component;
    // Order matters here. The links "out" and "abs" come before files placed below them, so a link
    // that was wrongly created would carry the next write outside. "a/b/up" is harmless where it
    // stands, reaching Payload/good.txt, but a hard link to it at the top as "moved-up" would make
    // the same text resolve two folders above Payload. "good.txt" comes after the link that names
    // it, so a link may point at a file still to come.
    component.payload = {
        PayloadEntry::file("../../escaped", "x"),
        PayloadEntry::file(outside, "x"),
        PayloadEntry::file("./Library/../../../escaped", "x"),
        // Inside the package but outside its payload: refused as well.
        PayloadEntry::symlink("./info", "../PackageInfo"),
        PayloadEntry::symlink("./out", "../../.."),
        PayloadEntry::file("./out/escaped", "x"),
        PayloadEntry::symlink("./abs", outside),
        PayloadEntry::file("./abs/escaped", "x"),
        // A hard link may only name a regular file already in the payload.
        PayloadEntry::file("../hard-target", "x"),
        PayloadEntry::hardlink("./hard-out", "../hard-target"),
        PayloadEntry::symlink("./a/b/up", "../../good.txt"),
        PayloadEntry::hardlink("./moved-up", "./a/b/up"),
        {PayloadEntry::Kind::fifo, "./fifo", {}, 0644},
        {PayloadEntry::Kind::characterDevice, "./null", {}, 0666},
        PayloadEntry::file("./setuid", "s", 04755),
        PayloadEntry::file("./good.txt", "good"),
        PayloadEntry::hardlink("./good-link", "./good.txt"),
    };
    fixtures::writeComponentPackage(box.package, component);

    ASSERT_TRUE(box.expand());
    EXPECT_TRUE(strayEntries(box.sandbox, box.destination).empty())
        << ::testing::PrintToString(strayEntries(box.sandbox, box.destination));
    EXPECT_TRUE(linksLeaving(box.destination / "Payload").empty())
        << ::testing::PrintToString(linksLeaving(box.destination / "Payload"));
    const auto tree = treeOf(box.destination / "Payload");
    // With their links refused, "out" and "abs" become ordinary folders created for the files
    // below them. There is no "Library" either: the only entry naming it was refused before any
    // folder was made. The fifo, the device and the bad hard links leave nothing behind.
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                        {"out", "dir"},
                        {"out/escaped", "file:x"},
                        {"abs", "dir"},
                        {"abs/escaped", "file:x"},
                        {"a", "dir"},
                        {"a/b", "dir"},
                        {"a/b/up", "link:../../good.txt"},
                        {"setuid", "file:s"},
                        {"good.txt", "file:good"},
                        {"good-link", "file:good"},
                    }));
    struct stat info {};
    ASSERT_EQ(::stat((box.destination / "Payload/setuid").c_str(), &info), 0);
    // The mask 07777 includes the setuid, setgid and sticky bits, so 04755 has to arrive as plain
    // 0755. The mask 0777 would hide a surviving setuid bit.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Two names for one file prove that "good-link" is a real hard link; a copy would show the
    // same content but a count of 1.
    EXPECT_EQ(fs::hard_link_count(box.destination / "Payload/good.txt"), 2u);
}

TEST(PackageExpansion, UnreadablePackagesReturnFalseWithoutThrowing) {
    ComponentPackage component;
    component.payload = bundlePayload();
    component.encoding = PayloadEncoding::pbzx;
    // A valid stream that serves as the base for the damaged ones below. Offset 0 holds the 4-byte
    // magic, 4 the flags word, 12 the first chunk's decoded size, 20 its stored size, and 28 its
    // data.
    const std::string pbzx = fixtures::encodedPayload(component);
    // The first chunk's sizes sit right after "pbzx" and the flags word.
    auto patched = [&](std::size_t at, std::string bytes) {
        std::string copy = pbzx;
        // Overwrites as many bytes as it inserts, so the total length and all later offsets stay
        // the same and only the chosen field is wrong.
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    // Sizes are 8-byte big-endian numbers: a 1 in the fourth byte gives 2^32, or 4 GiB, and 0x10
    // in the last gives 16. The explicit length 8 keeps the NUL bytes, which would otherwise end
    // the string at once.
    const std::string eightFF(8, '\xFF');
    const std::string fourGiB("\0\0\0\x01\0\0\0\0", 8);
    const std::string sixteenBytes("\0\0\0\0\0\0\0\x10", 8);
    // An honest stored chunk, one byte over the limit.
    const std::string oversizedChunk = [] {
        // The file's data alone takes up the whole limit, and the cpio header, name and trailer
        // push the archive past it.
        const std::string cpio = fixtures::cpioArchive({PayloadEntry::file(
            "./big", std::string(static_cast<std::size_t>(kPbzxMaxChunkSize), 'b'))});
        std::string out = "pbzx";
        // Writes the flags word, then the same length as decoded and as stored size, which is how
        // a chunk kept without compression looks. Sending the highest byte first turns 0x1000000
        // into 00 00 00 00 01 00 00 00.
        for (const std::uint64_t word :
             {std::uint64_t{0x1000000}, std::uint64_t{cpio.size()}, std::uint64_t{cpio.size()}}) {
            for (int shift = 56; shift >= 0; shift -= 8) {
                out.push_back(static_cast<char>((word >> shift) & 0xFF));
            }
        }
        return out + cpio;
    }();

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;
    };
    auto withPayload = [](std::string payload) {
        // Captures the payload by value because the returned function runs in the loop further
        // down, long after the argument is gone.
        return [payload](const fs::path& file) {
            fixtures::writeXar(
                file, {{"PackageInfo", "<pkg-info/>", false}, {"Payload", payload, false}});
        };
    };
    // Damage is placed at different depths: the outer xar, the payload's compression, the pbzx
    // chunk sizes and the cpio headers. For the xz case, offset 40 lies 12 bytes into the chunk
    // data, just behind the xz stream header, so the stream is still recognised as xz and fails
    // later.
    const std::vector<Case> cases = {
        {"not a xar",
         [](const fs::path& f) { fixtures::writeFileBytes(f, std::string(5000, 'P')); }},
        {"empty file", [](const fs::path& f) { fixtures::writeFileBytes(f, ""); }},
        {"truncated xar",
         [&](const fs::path& f) {
             fixtures::writeComponentPackage(f, component);
             fs::resize_file(f, fs::file_size(f) / 2);
         }},
        {"payload not an archive", withPayload(std::string(3000, 'Q'))},
        {"truncated gzip payload", withPayload([] {
             ComponentPackage gz;
             gz.payload = bundlePayload();
             const std::string bytes = fixtures::encodedPayload(gz);
             return bytes.substr(0, bytes.size() / 2);
         }())},
        {"truncated pbzx", withPayload(pbzx.substr(0, pbzx.size() - 40))},
        {"pbzx header only", withPayload(pbzx.substr(0, 12))},
        {"chunk over 16 MiB", withPayload(oversizedChunk)},
        {"declared size of 2^64-1", withPayload(patched(12, eightFF))},
        {"stored size of 4 GiB", withPayload(patched(20, fourGiB))},
        {"chunk decodes to more than declared", withPayload(patched(12, sixteenBytes))},
        {"xz data damaged", withPayload(patched(40, std::string(16, '\x33')))},
        // libarchive's cpio reader would allocate the declared name length
        // before reading a byte of it.
        {"newc name of 4 GiB", withPayload([] {
             std::string cpio = fixtures::cpioArchive({PayloadEntry::file("./a", "a")}, true);
             // A newc header is a 6-character magic followed by 8-digit hexadecimal fields. The
             // name length is the twelfth, at 6 + 11 * 8 = 94, and FFFFFFF0 declares 16 bytes less
             // than 4 GiB.
             return cpio.replace(94, 8, "FFFFFFF0");
         }())},
        // A stray byte in a header would make libarchive search on and take
        // the header-like bytes it finds in the data, sizes and all (up to a
        // 4 GiB name to allocate): here a record hidden in b's data.
        {"header with a stray byte", withPayload([] {
             const std::string hidden =
                 fixtures::cpioArchive({PayloadEntry::file("./smuggled", "s")}, true);
             std::string cpio = fixtures::cpioArchive(
                 {PayloadEntry::file("./a", "a"), PayloadEntry::file("./b", hidden)}, true);
             // Searching from 6 skips the magic of "a" at offset 0 and finds the header of "b".
             // Position 30 falls in a hexadecimal field, where '.' is no digit, while the magic
             // itself stays intact.
             cpio[cpio.find("070701", 6) + 30] = '.';
             return cpio;
         }())},
        // libarchive's xar reader hands out empty blocks forever for the
        // member after a repeated path.
        {"repeated member paths",
         [&](const fs::path& f) {
             auto members = fixtures::componentMembers(component, "A.pkg/");
             const auto again = fixtures::componentMembers(component, "A.pkg/");
             members.insert(members.end(), again.begin(), again.end());
             fixtures::writeXar(f, members);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PkgSandbox box;
        c.write(box.package);
        // Starts as true so that a throw, which leaves it unassigned, also fails the check for
        // false.
        bool result = true;
        EXPECT_NO_THROW(result = box.expand());
        EXPECT_FALSE(result);
        EXPECT_TRUE(strayEntries(box.sandbox, box.destination).empty());
        // Matters for the stray byte case: the record hidden in b's data must never turn into a
        // file.
        EXPECT_FALSE(fs::exists(box.destination / "Payload/smuggled"));
    }
}

// Even an empty folder at the destination is refused, and it must stay empty, so nothing is
// written before the check.
TEST(PackageExpansion, ExistingDestinationIsRefused) {
    PkgSandbox box;
    ComponentPackage component;
    component.payload = bundlePayload();
    fixtures::writeComponentPackage(box.package, component);
    fs::create_directories(box.destination);
    EXPECT_FALSE(box.expand());
    EXPECT_TRUE(fs::is_empty(box.destination));
}

TEST(PackageExpansion, BudgetStopsPayloadBombs) {
    struct Case {
        std::string name;
        std::vector<PayloadEntry> payload;
        PayloadEncoding encoding;
        ExtractionLimits limits;
    };
    std::vector<PayloadEntry> manyFiles;
    for (int i = 0; i < 50; ++i) {
        manyFiles.push_back(PayloadEntry::file("./f" + std::to_string(i), "x"));
    }
    // Each case crosses just one limit: 8 MiB of zeros against 1 MiB with room for 1000 entries,
    // or 50 tiny files against 10 entries with 1 GiB to spare. Zeros compress to very little, so
    // the package's own size gives no hint of what comes out.
    const std::vector<Case> cases = {
        {"gzip bytes",
         {PayloadEntry::file("./zeros", std::string(8 << 20, '\0'))},
         PayloadEncoding::gzipCpio,
         {1 << 20, 1000}},
        {"pbzx bytes",
         {PayloadEntry::file("./zeros", std::string(8 << 20, '\0'))},
         PayloadEncoding::pbzx,
         {1 << 20, 1000}},
        {"entries", manyFiles, PayloadEncoding::gzipCpio, {1 << 30, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PkgSandbox box;
        ComponentPackage component;
        component.payload = c.payload;
        component.encoding = c.encoding;
        fixtures::writeComponentPackage(box.package, component);
        // Running out of budget has to throw instead of returning false, so that it can be told
        // apart from an unreadable package. Reaching ADD_FAILURE means that no exception came,
        // whatever expand returned.
        try {
            box.expand(c.limits);
            ADD_FAILURE() << "the bomb was not stopped";
        } catch (const UnpackError& error) {
            EXPECT_EQ(error.code(), 4);
        }
        // A partly written file may remain after the stop, but it must not have grown beyond the
        // byte limit.
        if (fs::exists(box.destination / "Payload/zeros")) {
            EXPECT_LE(fs::file_size(box.destination / "Payload/zeros"), c.limits.maxBytes);
        }
    }
}
