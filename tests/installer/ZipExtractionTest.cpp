/*
 * Builds ZIP archives in memory, unpacks each into a fresh temporary folder and compares the tree
 * that results with the one expected. ZipSandbox carries the flow: extract writes the bytes beside
 * the sandbox, makes a budget from the limits and calls extractZipArchive, whose return value or
 * UnpackError the tests then check. The cases run from an ordinary bundle through entries that aim
 * outside the destination, special file types and damaged bytes to budgets that run out. Archives
 * that need exact modes, declared sizes or findable data come from buildRawZip, the others from
 * buildZip.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExtractionTestSupport.hpp"
#include "MacCompanion/installer/ArchiveExtraction.hpp"
#include "MacCompanion/installer/UnpackError.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/ZipBuilder.hpp"

using namespace tessavox;
using namespace tessavox::testing;
using fixtures::RawZipEntry;
using fixtures::ZipEntry;

namespace {

// The archive lies beside a sandbox that holds only the destination, so any
// write outside the destination shows up in the sandbox.
struct ZipSandbox {
    // Declared first because members are initialised in this order: the paths below are built from
    // tmp, and destination in turn from sandbox.
    fixtures::TemporaryFolder tmp;
    fs::path archive = tmp.path() / "download.zip";
    fs::path sandbox = tmp.path() / "sandbox";
    fs::path destination = sandbox / "zip_dest";

    // Makes the sandbox folder too, as create_directories adds missing parents, so extraction
    // starts with an existing, empty destination.
    ZipSandbox() { fs::create_directories(destination); }

    // Makes a new budget per call, so nothing charged by one extraction counts against another.
    // Exceptions from extractZipArchive pass through to the test.
    ZipExtraction extract(const std::string& bytes, ExtractionLimits limits = {}) {
        fixtures::writeFileBytes(archive, bytes);
        ExtractionBudget budget("download.zip", limits);
        return extractZipArchive(archive, destination, budget);
    }
};

// Four rounds of 0 to 255, 1,024 bytes in all, so that a zero byte, a line end or a byte above 127
// changed on the way shows up in the comparison.
std::string allByteValues() {
    std::string bytes;
    for (int i = 0; i < 256 * 4; ++i) {
        bytes.push_back(static_cast<char>(i & 0xFF));
    }
    return bytes;
}

// The mode is a full Unix mode with its file type bits, such as 0100644 for a regular file.
// declaredSize lets an entry claim a size other than that of its data.
RawZipEntry raw(std::string name, std::uint32_t mode, std::string data,
                std::optional<std::uint32_t> declaredSize = std::nullopt) {
    return RawZipEntry{std::move(name), mode, std::move(data), declaredSize};
}

// Uses lstat, so a link would give its own mode and not its target's. The result includes the file
// type bits, hence the masks at the callers. info starts zeroed because a failed check does not
// end the function.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

}  // namespace

TEST(ZipExtraction, KeepsNestedTreeLinksAndExecutableBits) {
    ZipSandbox box;
    const std::string binary = allByteValues();
    const std::string fw = "Foo.vst3/Contents/Frameworks/Core.framework/";
    // MacOS, Frameworks, Versions and Presets have no folder entries of their own, so the unpacker
    // must create missing parents. The PlugIns link climbs two levels from Foo.vst3/Contents,
    // which reaches the destination itself and not beyond, so it must be kept.
    box.extract(fixtures::buildZip({
        ZipEntry::folder("Foo.vst3/"),
        ZipEntry::folder("Foo.vst3/Contents/"),
        ZipEntry::file("Foo.vst3/Contents/Info.plist", "<plist/>"),
        ZipEntry::file("Foo.vst3/Contents/MacOS/Foo", binary, 0755),
        ZipEntry::file(fw + "Versions/A/Core", "core", 0755),
        ZipEntry::file(fw + "Versions/A/Resources/skin.png", "png"),
        ZipEntry::symlink(fw + "Versions/Current", "A"),
        ZipEntry::symlink(fw + "Core", "Versions/Current/Core"),
        ZipEntry::symlink(fw + "Resources", "Versions/Current/Resources"),
        ZipEntry::symlink("Foo.vst3/Contents/Resources", "Frameworks/Core.framework/Resources"),
        ZipEntry::symlink("Foo.vst3/Contents/PlugIns", "../../Foo.vst3/Contents/MacOS"),
        ZipEntry::file("Presets/\xC3\x96lbaum Pad \xE2\x80\x94 Init.fxp", "preset"),
    }));

    // Links are listed with their target text, so a rewritten target fails even if it would lead
    // to the same file.
    const std::map<std::string, std::string> expected = {
        {"Foo.vst3", "dir"},
        {"Foo.vst3/Contents", "dir"},
        {"Foo.vst3/Contents/Info.plist", "file:<plist/>"},
        {"Foo.vst3/Contents/MacOS", "dir"},
        {"Foo.vst3/Contents/MacOS/Foo", "file:" + binary},
        {"Foo.vst3/Contents/Frameworks", "dir"},
        {"Foo.vst3/Contents/Frameworks/Core.framework", "dir"},
        {fw + "Versions", "dir"},
        {fw + "Versions/A", "dir"},
        {fw + "Versions/A/Core", "file:core"},
        {fw + "Versions/A/Resources", "dir"},
        {fw + "Versions/A/Resources/skin.png", "file:png"},
        {fw + "Versions/Current", "link:A"},
        {fw + "Core", "link:Versions/Current/Core"},
        {fw + "Resources", "link:Versions/Current/Resources"},
        {"Foo.vst3/Contents/Resources", "link:Frameworks/Core.framework/Resources"},
        {"Foo.vst3/Contents/PlugIns", "link:../../Foo.vst3/Contents/MacOS"},
        {"Presets", "dir"},
        {"Presets/\xC3\x96lbaum Pad \xE2\x80\x94 Init.fxp", "file:preset"},
    };
    EXPECT_EQ(treeOf(box.destination), expected);
    // The links work, not just exist.
    EXPECT_EQ(readFileBytes(box.destination / "Foo.vst3/Contents/Resources/skin.png"), "png");
    // Goes through two links: Core leads to Versions/Current/Core, and Current leads to A.
    EXPECT_EQ(readFileBytes(box.destination / fw / "Core"), "core");
    EXPECT_EQ(modeOf(box.destination / "Foo.vst3/Contents/MacOS/Foo") & 0777, 0755u);
    // Only the execute bits matter here; the read and write bits of a plain file are left open,
    // while the binary above must have exactly 0755.
    EXPECT_EQ(modeOf(box.destination / "Foo.vst3/Contents/Info.plist") & 0111, 0u);
}

// One archive of the parameterised test below. The entries come from a function because the
// absolute path is known only once a sandbox exists, long after the cases are set up; lambdas
// without captures convert to this pointer type.
struct HostileZipCase {
    std::string name;
    // Entries that try to escape; `outside` is an absolute path in the sandbox.
    std::vector<ZipEntry> (*entries)(const std::string& outside);
    // What the destination holds besides "good.txt" afterwards.
    std::map<std::string, std::string> kept;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const HostileZipCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileZipEntries : public ::testing::TestWithParam<HostileZipCase> {};

TEST_P(HostileZipEntries, NothingLandsOutsideAndGoodEntriesStay) {
    ZipSandbox box;
    // Lies in the sandbox but not in the destination, so a write there is found by the check for
    // stray entries.
    const std::string outside = (box.sandbox / "escaped").string();
    std::vector<ZipEntry> entries = GetParam().entries(outside);
    // Added last, so it also shows that the refused entries before it did not end the extraction.
    entries.push_back(ZipEntry::file("good.txt", "good"));
    box.extract(fixtures::buildZip(entries));

    EXPECT_TRUE(strayEntries(box.sandbox, box.destination).empty())
        << ::testing::PrintToString(strayEntries(box.sandbox, box.destination));
    // Checked apart from stray entries: a link that leads out puts nothing outside by itself, but
    // a later write could follow it.
    EXPECT_TRUE(linksLeaving(box.destination).empty())
        << ::testing::PrintToString(linksLeaving(box.destination));
    // A copy, since the parameter is const and good.txt has to be added.
    auto expected = GetParam().kept;
    expected["good.txt"] = "file:good";
    EXPECT_EQ(treeOf(box.destination), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileZipEntries,
    ::testing::Values(
        HostileZipCase{"DotDot",
                       [](const std::string&) {
                           // Seen from the destination, ../escaped is sandbox/escaped, and
                           // a/../../escaped steps into a and up twice to the same place. Nothing
                           // is kept, not even a folder a.
                           return std::vector{ZipEntry::file("../escaped", "x"),
                                              ZipEntry::file("a/../../escaped", "x")};
                       },
                       {}},
        HostileZipCase{
            "AbsolutePath",
            [](const std::string& outside) { return std::vector{ZipEntry::file(outside, "x")}; },
            {}},
        HostileZipCase{"LinkOutThenWriteThrough",
                       [](const std::string&) {
                           // The target .. is the sandbox, so a write through this link would
                           // create sandbox/escaped.
                           return std::vector{ZipEntry::symlink("out", ".."),
                                              ZipEntry::file("out/escaped", "x")};
                       },
                       // The link is refused, so the file lands in a real folder.
                       {{"out", "dir"}, {"out/escaped", "file:x"}}},
        HostileZipCase{"AbsoluteLinkThenWriteThrough",
                       [](const std::string& outside) {
                           // Through the link, the file would land in a folder named escaped in
                           // the sandbox. With the link refused, sub/abs becomes a real folder
                           // made for the file.
                           return std::vector{ZipEntry::folder("sub/"),
                                              ZipEntry::symlink("sub/abs", outside),
                                              ZipEntry::file("sub/abs/escaped", "x")};
                       },
                       {{"sub", "dir"}, {"sub/abs", "dir"}, {"sub/abs/escaped", "file:x"}}},
        HostileZipCase{"InsideLinkIsNotWrittenThrough",
                       [](const std::string&) {
                           // The link stays inside and is kept, yet the file behind it is dropped
                           // and real stays empty: what counts is that the path passes through a
                           // link, not where the link leads.
                           return std::vector{ZipEntry::folder("real/"),
                                              ZipEntry::symlink("alias", "real"),
                                              ZipEntry::file("alias/through", "x")};
                       },
                       {{"real", "dir"}, {"alias", "link:real"}}},
        HostileZipCase{"ClimbThroughOwnLink",
                       [](const std::string&) {
                           // "up" points at the destination itself, so "up/.."
                           // is its parent although it reads as "sub".
                           return std::vector{ZipEntry::folder("sub/"),
                                              ZipEntry::symlink("sub/up", ".."),
                                              ZipEntry::symlink("sub/esc", "up/../.."),
                                              ZipEntry::symlink("sub/later", "up2/../.."),
                                              ZipEntry::symlink("sub/up2", "..")};
                       },
                       {{"sub", "dir"}, {"sub/up", "link:.."}, {"sub/up2", "link:.."}}},
        HostileZipCase{"DeepClimb",
                       [](const std::string&) {
                           // Both links lie in a/b, from where two steps up reach the destination.
                           // So ../../good.txt is kept, even though good.txt is written later,
                           // while a third step up reaches the sandbox and that link is refused.
                           return std::vector{
                               ZipEntry::symlink("a/b/deep", "../../../sandbox/escaped"),
                               ZipEntry::symlink("a/b/fine", "../../good.txt")};
                       },
                       {{"a", "dir"}, {"a/b", "dir"}, {"a/b/fine", "link:../../good.txt"}}}),
    [](const auto& param) { return param.param.name; });

TEST(ZipExtraction, NoDeviceNodesFifosOrSetIdBits) {
    ZipSandbox box;
    // The leading octal digits give the file type, the fourth digit from the right the set-user-ID
    // (4), set-group-ID (2) and sticky (1) bits. Thus 0103775 is a regular file with set-group-ID
    // and sticky, and 0041777 a sticky folder.
    box.extract(fixtures::buildRawZip({
        raw("fifo", 0010644, ""),
        raw("chardev", 0020666, ""),
        raw("blockdev", 0060666, ""),
        raw("socket", 0140666, ""),
        raw("setuid", 0104755, "s"),
        raw("setgid-sticky", 0103775, "g"),
        raw("shared/", 0041777, ""),
        raw("plain", 0100644, "p"),
    }));
    const auto tree = treeOf(box.destination);
    // Leaves open whether a special entry is skipped or turned into something ordinary; it just
    // must not appear as another kind of node.
    for (const auto& [path, kind] : tree) {
        EXPECT_NE(kind, "other") << path;
    }
    EXPECT_EQ(tree.at("plain"), "file:p");
    // The mask covers the special bits as well, so 04755 must have become exactly 0755. The next
    // two checks look at the special bits alone.
    EXPECT_EQ(modeOf(box.destination / "setuid") & 07777, 0755u);
    EXPECT_EQ(modeOf(box.destination / "setgid-sticky") & 07000, 0u);
    EXPECT_EQ(modeOf(box.destination / "shared") & 07000, 0u);
}

TEST(ZipExtraction, DamagedArchivesKeepWhatCouldBeRead) {
    // The middle entry is the one to be damaged, so the cases show what becomes of the entries on
    // both sides of it.
    const std::string zip = fixtures::buildZip({
        ZipEntry::file("first.txt", "first"),
        ZipEntry::file("second.bin", std::string(200'000, 'b') + "end"),
        ZipEntry::file("third.txt", "third"),
    });
    // Where second.bin's deflate stream starts: after its local header's name
    // and extra field, whose length differs between zip writers.
    const std::size_t secondName = zip.find("second.bin");
    // The extra field's length is the last two bytes of the local header, low byte first, right
    // before the name: 0x1C 0x00 would mean 28. The casts keep a byte above 127 from turning
    // negative.
    const auto extraLength = static_cast<std::size_t>(static_cast<std::uint8_t>(zip[secondName - 2]) |
                                                      static_cast<std::uint8_t>(zip[secondName - 1]) << 8);
    const std::size_t secondData = secondName + std::string_view("second.bin").size() + extraLength;
    std::string brokenDeflate = zip;
    // A flipped bit early in the stream that leaves it undecodable (rather
    // than decodable into wrong bytes, which is the bad-checksum case below).
    brokenDeflate[secondData + 6] = static_cast<char>(brokenDeflate[secondData + 6] ^ 0x55);
    std::string badChecksum = fixtures::buildRawZip(
        {raw("a", 0100644, "aaaa"), raw("b", 0100644, "bbbbbbbb"), raw("c", 0100644, "cc")});
    // If the name b stands directly before its data, the search matches from the name on. Two
    // bytes further is inside the data either way, so the name stays intact and just the content
    // stops matching its CRC.
    badChecksum[badChecksum.find("bbbbbbbb") + 2] = 'X';

    struct Case {
        std::string name;
        std::string bytes;
        std::map<std::string, std::string> kept;
        // Reported so the unpacker can say the download is damaged; left
        // open where a lost entry does not stop the reader.
        std::optional<ZipExtraction> result;
    };
    // The truncated archive ends 100 bytes into second.bin's stream, so first.txt is complete and
    // third.txt is gone. The lying entry declares 4,294,967,040 bytes for four bytes of data. The
    // untouched archive runs as well, to show that the damage is what makes the difference.
    const std::vector<Case> cases = {
        // The central directory is gone: the local headers still give the
        // entries before the cut, and no partial file is left.
        {"truncated", zip.substr(0, secondData + 100), {{"first.txt", "file:first"}},
         ZipExtraction::damaged},
        // The reader cannot go on after a broken deflate stream.
        {"broken deflate", brokenDeflate, {{"first.txt", "file:first"}}, ZipExtraction::damaged},
        // A checksum mismatch costs only its own entry, and still tells that
        // the download is damaged.
        {"bad checksum", badChecksum, {{"a", "file:aaaa"}, {"c", "file:cc"}}, ZipExtraction::damaged},
        {"garbage", std::string(4096, '\x5A'), {}, ZipExtraction::damaged},
        {"empty", "", {}, ZipExtraction::damaged},
        // A size far beyond the file: read to the end, refused, nothing allocated for it.
        {"lying size",
         fixtures::buildRawZip(
             {raw("ok", 0100644, "ok"), raw("huge", 0100644, "tiny", 0xFFFFFF00u)}),
         {{"ok", "file:ok"}}, std::nullopt},
        {"whole", zip, {{"first.txt", "file:first"}, {"second.bin", "file:" + std::string(200'000, 'b') + "end"},
                        {"third.txt", "file:third"}}, ZipExtraction::complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipSandbox box;
        // Keeps this value if extract throws, so a case that expects damaged then fails on the
        // result too.
        ZipExtraction result = ZipExtraction::complete;
        EXPECT_NO_THROW(result = box.extract(c.bytes));
        EXPECT_EQ(treeOf(box.destination), c.kept);
        if (c.result) {
            EXPECT_EQ(result, *c.result);
        }
    }
}

TEST(ZipExtraction, BudgetStopsBombsWhileWriting) {
    struct Case {
        std::string name;
        std::vector<ZipEntry> entries;
        ExtractionLimits limits;
    };
    std::vector<ZipEntry> manyFiles;
    for (int i = 0; i < 20; ++i) {
        manyFiles.push_back(ZipEntry::file("f" + std::to_string(i), "x"));
    }
    // The limits are bytes, then entries. The first case has 8 MiB of zeros against 1 MiB and a
    // single entry; the second has 20 files of one byte against 10 entries, far below its 1 GiB.
    // Each case can thus hit just one limit.
    const std::vector<Case> cases = {
        {"bytes", {ZipEntry::file("zeros", std::string(8 << 20, '\0'))}, {1 << 20, 1000}},
        {"entries", manyFiles, {1 << 30, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipSandbox box;
        // A plain try instead of EXPECT_THROW, because the error's code is checked as well.
        try {
            box.extract(fixtures::buildZip(c.entries), c.limits);
            ADD_FAILURE() << "the bomb was not stopped";
        } catch (const UnpackError& error) {
            EXPECT_EQ(error.code(), 4);
        }
        // Charged as written: the limit stops the write, not the end of it.
        if (fs::exists(box.destination / "zeros")) {
            // At most 1,048,576 of the 8,388,608 bytes may be on disk. The file may also be
            // absent, as it is in the entries case.
            EXPECT_LE(fs::file_size(box.destination / "zeros"), c.limits.maxBytes);
        }
        EXPECT_LE(treeOf(box.destination).size(), c.limits.maxEntries);
    }
}

// The central directory says how many entries follow; more than the budget
// allows is refused before the first one is written, also when the count is
// all the archive claims.
TEST(ZipExtraction, DeclaredEntryCountBeyondTheBudgetIsRefusedBeforeWriting) {
    // One more than the limit of 10 set below, the smallest count that must be refused.
    std::vector<ZipEntry> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back(ZipEntry::file("f" + std::to_string(i), "x"));
    }
    // Two real entries fit the limit easily, so a refusal can come from the claimed count alone.
    std::string claimsMore = fixtures::buildZip({ZipEntry::file("a", "a"), ZipEntry::file("b", "b")});
    // The end record's total count, two bytes at offset 10 of its 22.
    const std::size_t end = claimsMore.size() - 22;
    ASSERT_EQ(claimsMore.substr(end, 4), std::string("PK\x05\x06", 4));
    // Low byte first, this gives 0x7FFE, or 32,766 entries. It stays clear of 0xFFFF, which would
    // point to a Zip64 record.
    claimsMore[end + 10] = '\xFE';
    claimsMore[end + 11] = '\x7F';

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"eleven entries", fixtures::buildZip(eleven)}, {"a count that lies", claimsMore}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipSandbox box;
        ExtractionLimits limits;
        limits.maxEntries = 10;
        try {
            box.extract(c.bytes, limits);
            ADD_FAILURE() << "not refused";
        } catch (const UnpackError& error) {
            EXPECT_EQ(error.code(), 4);
        }
        EXPECT_TRUE(treeOf(box.destination).empty());
    }
}
