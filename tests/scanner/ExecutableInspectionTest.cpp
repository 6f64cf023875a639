/*
 * Builds small Mach-O and universal files as byte strings and checks two inspectors on them:
 * inspectMachO, which names the architectures, and detectEncryptedArm64Code, which tells
 * random-looking arm64 code from compiled code. The helpers produce well-formed bytes, the cases
 * then patch or cut them, and the fixture writes each result to a file because both inspectors
 * take a path. Most cases sit in tables of name, builder and expected answer. A broken input is
 * expected to give the negative answer or whatever could still be read, not an error.
 */
#include "MacCompanion/scanner/ExecutableInspection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"

namespace tessavox::MacPluginScanner {
namespace {

using fixtures::CodeFill;
using fixtures::FatHeaderKind;
using fixtures::kCpuTypeArm64;
using fixtures::kCpuTypeX86_64;
using fixtures::kFirstSectionHeaderOffset;
using fixtures::MachOSection;
using fixtures::MachOSlice;

// A CPU type that is neither arm64 nor x86_64; the tests use it wherever an entry or file must
// name an unknown processor.
constexpr std::uint32_t kCpuTypePowerPC64 = 0x01000012;

// Overwrites four bytes in place, lowest byte first: 2'000'000 (0x001E8480) becomes 80 84 1E 00.
// at() throws on a wrong offset, so a bad constant fails the test instead of writing outside the
// string.
void patchU32LE(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}
std::uint32_t readU32LE(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The step through unsigned char matters where char is signed: a byte such as 0xCF would
        // otherwise be negative before it is widened.
        value |= std::uint32_t{static_cast<unsigned char>(bytes.at(offset + i))} << (8 * i);
    }
    return value;
}
// The low half goes first and the high half four bytes later, which together give a little-endian
// 64-bit field.
void patchU64LE(std::string& bytes, std::size_t offset, std::uint64_t value) {
    patchU32LE(bytes, offset, static_cast<std::uint32_t>(value));
    patchU32LE(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}
void appendU32BE(std::string& bytes, std::uint32_t value) {
    // The shift must be a signed type, because the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// One section of `size` bytes; its segment, name and flags stay at the MachOSection defaults.
// Cases that need another segment or other flags change sections[0] afterwards.
MachOSlice slice(std::uint32_t cpuType, CodeFill fill, std::uint64_t size = 16384) {
    MachOSlice s;
    s.cpuType = cpuType;
    s.sections = {MachOSection{.size = size, .fill = fill}};
    return s;
}
std::string thin(std::uint32_t cpuType, CodeFill fill, std::uint64_t size = 16384) {
    return fixtures::writeThinMachO(slice(cpuType, fill, size));
}
std::string randomArm64() {
    return thin(kCpuTypeArm64, CodeFill::randomBytes);
}

// Serves as the offset and as the declared size of every entry in fatHeaderOnly, so all entries
// point at the same place and differ only in CPU type.
constexpr std::uint32_t kFatSliceOffset = 0x4000;

// A big-endian 32-bit fat header naming `cpuTypes`, entries only.
std::string fatHeaderOnly(std::uint32_t declaredCount, const std::vector<std::uint32_t>& cpuTypes) {
    // The declared count is independent of the entries written, so a header can claim more than it
    // holds: a count of 5 with one CPU type gives 8 + 20 = 28 bytes.
    std::string bytes;
    appendU32BE(bytes, 0xCAFEBABE);
    appendU32BE(bytes, declaredCount);
    for (std::uint32_t cpu : cpuTypes) {
        // Field order is CPU type, subtype, offset, size, alignment. The alignment is a power of
        // two: 2^14 = 16384 = 0x4000, which matches the offset.
        for (std::uint32_t field : {cpu, 0u, kFatSliceOffset, kFatSliceOffset, 14u}) {
            appendU32BE(bytes, field);
        }
    }
    return bytes;
}

// A 40-entry header whose entry `arm64Index` is arm64 and points at a random
// arm64 slice; every other entry is x86_64.
std::string fatWithArm64AtEntry(std::size_t arm64Index) {
    std::vector<std::uint32_t> cpus(40, kCpuTypeX86_64);
    cpus.at(arm64Index) = kCpuTypeArm64;
    std::string bytes = fatHeaderOnly(40, cpus);
    // The header takes 8 + 40 * 20 = 808 bytes, so this only pads, and the slice appended next
    // starts exactly at the offset its entry names.
    bytes.resize(kFatSliceOffset, '\0');
    return bytes + randomArm64();
}

// GoogleTest creates a new fixture object for each test, so the folder and the file counter start
// afresh every time.
class ExecutableInspectionTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& bytes) {
        // The counter gives each call its own name (exe0, exe1 and so on), so a table of cases
        // never overwrites an earlier file.
        const auto file = folder_.path() / ("exe" + std::to_string(counter_++));
        fixtures::writeFileBytes(file, bytes);
        return file;
    }
    fixtures::TemporaryFolder folder_;
    int counter_ = 0;
};

// ---- inspectMachO ----

struct ArchitectureCase {
    const char* name;
    // A builder rather than finished bytes, so the file is made inside the loop, under the trace
    // that names the case.
    std::function<std::string()> make;
    // Whether arm64 is present, then the architecture names in slice order. An empty {} means no
    // arm64 and no names.
    MachOArchitectures expected;
};

// Entries are 20 bytes in the 32-bit forms and 32 bytes in the 64-bit forms, and each form exists
// in both byte orders.
const FatHeaderKind kAllFatKinds[] = {FatHeaderKind::fat32BigEndian, FatHeaderKind::fat64BigEndian,
                                      FatHeaderKind::fat32LittleEndian,
                                      FatHeaderKind::fat64LittleEndian};

TEST_F(ExecutableInspectionTest, ArchitecturesOfWellFormedAndBrokenHeaders) {
    // Shared by the case that cuts the header: 8 + 20 + 3 = 31 bytes keep the first entry whole
    // and only three of the four bytes of the second CPU type.
    const std::string universal =
        fixtures::writeFatMachO({slice(kCpuTypeX86_64, CodeFill::plausibleInstructions),
                                 slice(kCpuTypeArm64, CodeFill::plausibleInstructions)},
                                FatHeaderKind::fat32BigEndian);
    const std::vector<ArchitectureCase> cases = {
        {"thin x86_64",
         [] { return thin(kCpuTypeX86_64, CodeFill::plausibleInstructions); },
         {false, {"x86_64"}}},
        {"thin arm64",
         [] { return thin(kCpuTypeArm64, CodeFill::plausibleInstructions); },
         {true, {"arm64"}}},
        // Little-endian 64-bit Mac executables are only ever one of the two.
        {"thin unknown CPU",
         [] { return thin(kCpuTypePowerPC64, CodeFill::randomBytes); },
         {false, {"x86_64"}}},
        {"fat arm64, x86_64, arm64e: each once, in slice order",
         [] {
             MachOSlice arm64e = slice(kCpuTypeArm64, CodeFill::plausibleInstructions);
             // Subtype 2 marks arm64e. The CPU type is still arm64, so the third slice must not
             // add a second "arm64" to the list.
             arm64e.cpuSubtype = 2;
             return fixtures::writeFatMachO({slice(kCpuTypeArm64, CodeFill::randomBytes),
                                             slice(kCpuTypeX86_64, CodeFill::randomBytes), arm64e},
                                            FatHeaderKind::fat64LittleEndian);
         },
         {true, {"arm64", "x86_64"}}},
        {"fat x86_64 only", [] { return fatHeaderOnly(1, {kCpuTypeX86_64}); }, {false, {"x86_64"}}},
        {"fat with unknown CPU only", [] { return fatHeaderOnly(1, {kCpuTypePowerPC64}); }, {}},
        {"fat with zero entries", [] { return fatHeaderOnly(0, {kCpuTypeArm64}); }, {}},
        {"fat claiming 40 entries: the 17th is never examined",
         [] {
             // Sixteen unknown entries fill the examined range, and index 16 up to 39 are all
             // arm64. Reading even one entry too many would turn the empty answer into arm64.
             std::vector<std::uint32_t> cpus(16, kCpuTypePowerPC64);
             cpus.push_back(kCpuTypeArm64);
             cpus.resize(40, kCpuTypeArm64);
             return fatHeaderOnly(40, cpus);
         },
         {}},
        {"fat cut inside the second entry's CPU type keeps the first",
         [&] { return universal.substr(0, 8 + 20 + 3); },
         {false, {"x86_64"}}},
        {"fat claiming more entries than the file holds",
         [] { return fatHeaderOnly(5, {kCpuTypeArm64}); },
         {true, {"arm64"}}},
        {"10-byte file",
         [] { return std::string("\xCF\xFA\xED\xFE\x0C\x00\x00\x01\x00\x00", 10); },
         {}},
        {"empty file", [] { return std::string(); }, {}},
        {"32-bit Mach-O",
         [] {
             std::string bytes = thin(kCpuTypeArm64, CodeFill::plausibleInstructions);
             // Only the magic number changes to the 32-bit one. The rest remains a valid arm64
             // file, so the magic alone has to cause the rejection.
             patchU32LE(bytes, 0, 0xFEEDFACE);
             return bytes;
         },
         {}},
        {"byte-swapped thin 64-bit",
         [] {
             std::string bytes = thin(kCpuTypeArm64, CodeFill::plausibleInstructions);
             // Written lowest byte first, this puts FE ED FA CF at the start of the file, the
             // 64-bit magic in big-endian order.
             patchU32LE(bytes, 0, 0xCFFAEDFE);
             return bytes;
         },
         {}},
        {"text file",
         [] { return std::string("#!/bin/sh\necho this is not an executable\n"); },
         {}},
    };
    for (const ArchitectureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inspectMachO(write(c.make())), c.expected);
    }
}

TEST_F(ExecutableInspectionTest, UniversalFilesInEveryHeaderFormListSlicesInOrder) {
    for (FatHeaderKind kind : kAllFatKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto file =
            write(fixtures::writeFatMachO({slice(kCpuTypeX86_64, CodeFill::plausibleInstructions),
                                           slice(kCpuTypeArm64, CodeFill::plausibleInstructions)},
                                          kind));
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro argument at the commas inside the braces.
        EXPECT_EQ(inspectMachO(file), (MachOArchitectures{true, {"x86_64", "arm64"}}));
    }
}

TEST_F(ExecutableInspectionTest, UnreadablePathsGiveTheNegativeAnswer) {
    const auto fifo = folder_.path() / "fifo";
    // Nothing ever writes to this pipe, so an inspector that opened it for a normal blocking read
    // would wait forever and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {folder_.path() / "missing", folder_.path(), fifo}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(inspectMachO(path), MachOArchitectures{});
        EXPECT_FALSE(detectEncryptedArm64Code(path));
    }
}

// ---- detectEncryptedArm64Code ----

struct EncryptionCase {
    const char* name;
    std::function<std::string()> make;
    bool encrypted;
};

// Offsets in a thin file from the writer: header fields, then the first
// section header of the __TEXT segment command.
constexpr std::size_t kCommandCountAt = 16;
constexpr std::size_t kCommandsSizeAt = 20;
// The first load command follows the 32-byte file header, and its size field comes after the
// 4-byte command number.
constexpr std::size_t kSegmentCommandSizeAt = 32 + 4;
constexpr std::size_t kSectionCountAt = 32 + 64;
// Two 16-byte names and an 8-byte address come before the size, hence 40. The size takes 8 bytes,
// which puts the file offset at 48.
constexpr std::size_t kSectionSizeAt = kFirstSectionHeaderOffset + 40;
constexpr std::size_t kSectionOffsetAt = kFirstSectionHeaderOffset + 48;

// The unpatched file reads as encrypted, so a negative verdict can only come from the one field
// that was changed.
std::string randomArm64Patched(std::size_t at, std::uint32_t value) {
    std::string bytes = randomArm64();
    patchU32LE(bytes, at, value);
    return bytes;
}

// Covers what counts as code worth sampling, then damaged size, count and offset fields, then cut
// files. The last two cuts fall inside the structures: 100 bytes end within the segment command,
// which spans offsets 32 to 104, and 31 bytes are one short of the file header.
TEST_F(ExecutableInspectionTest, EncryptionVerdicts) {
    const std::vector<EncryptionCase> cases = {
        {"compiled arm64 code", [] { return thin(kCpuTypeArm64, CodeFill::plausibleInstructions); },
         false},
        {"random arm64 code", [] { return randomArm64(); }, true},
        {"4 MB random section, samples spread to its end",
         [] { return thin(kCpuTypeArm64, CodeFill::randomBytes, 4'000'002); }, true},
        {"4 MB compiled section",
         [] { return thin(kCpuTypeArm64, CodeFill::plausibleInstructions, 4'000'000); }, false},
        {"random x86_64 code is not looked at",
         [] { return thin(kCpuTypeX86_64, CodeFill::randomBytes); }, false},
        {"1000-byte section", [] { return thin(kCpuTypeArm64, CodeFill::randomBytes, 1000); },
         false},
        {"1024-byte section is enough",
         [] { return thin(kCpuTypeArm64, CodeFill::randomBytes, 1024); }, true},
        {"random bytes outside __TEXT",
         [] {
             MachOSlice s = slice(kCpuTypeArm64, CodeFill::randomBytes);
             // The content and flags are still those of random code, so the segment name alone
             // must rule the section out.
             s.sections[0].segment = "__DATA";
             return fixtures::writeThinMachO(s);
         },
         false},
        {"random bytes in a section without instructions",
         [] {
             MachOSlice s = slice(kCpuTypeArm64, CodeFill::randomBytes);
             // Clears the flags that mark the section as holding instructions, while the random
             // content and the segment stay.
             s.sections[0].flags = 0;
             return fixtures::writeThinMachO(s);
         },
         false},
        {"compiled code with random data behind it, markers trailing",
         [] {
             // Random data and a run of trailing text must not influence the verdict on the
             // compiled code in front of them.
             MachOSlice s = slice(kCpuTypeArm64, CodeFill::plausibleInstructions);
             s.sections.push_back({.segment = "__DATA",
                                   .name = "__data",
                                   .flags = 0,
                                   .size = 8192,
                                   .fill = CodeFill::randomBytes});
             s.trailingData = std::string(5000, 'x');
             return fixtures::writeThinMachO(s);
         },
         false},
        {"load commands of exactly 2,000,000 bytes",
         [] {
             // The section is larger than 2,000,000 bytes so that the enlarged command size still
             // fits inside the file. That leaves the limit itself as the only difference between
             // this case and the next.
             std::string bytes = thin(kCpuTypeArm64, CodeFill::randomBytes, 2'100'000);
             patchU32LE(bytes, kCommandsSizeAt, 2'000'000);
             return bytes;
         },
         true},
        {"load commands of 2,000,001 bytes",
         [] {
             std::string bytes = thin(kCpuTypeArm64, CodeFill::randomBytes, 2'100'000);
             patchU32LE(bytes, kCommandsSizeAt, 2'000'001);
             return bytes;
         },
         false},
        {"load commands of 0 bytes", [] { return randomArm64Patched(kCommandsSizeAt, 0); }, false},
        {"load commands longer than the file",
         [] { return randomArm64Patched(kCommandsSizeAt, 1'000'000); }, false},
        {"no load commands counted", [] { return randomArm64Patched(kCommandCountAt, 0); }, false},
        {"segment command size below 8",
         [] { return randomArm64Patched(kSegmentCommandSizeAt, 7); }, false},
        {"segment command size past the commands",
         [] { return randomArm64Patched(kSegmentCommandSizeAt, 0xFFFFFFF0); }, false},
        {"section count far beyond the command: only whole headers are read",
         [] { return randomArm64Patched(kSectionCountAt, 0xFFFFFFFF); }, true},
        {"section at file offset 0", [] { return randomArm64Patched(kSectionOffsetAt, 0); }, false},
        {"section offset past the end of the file",
         [] { return randomArm64Patched(kSectionOffsetAt, 0x7FFFFFFF); }, false},
        {"section size of 2^64-1 (sample positions overflow)",
         [] {
             // With w = size / 4 - 256, as in the window test below, 4 * w still fits in 64 bits
             // but 5 * w does not, so later sample positions would wrap round.
             std::string bytes = randomArm64();
             patchU64LE(bytes, kSectionSizeAt, ~std::uint64_t{0});
             return bytes;
         },
         false},
        {"file cut inside the random section: missing samples are skipped",
         [] { return thin(kCpuTypeArm64, CodeFill::randomBytes, 65536).substr(0, 20000); }, true},
        {"file ends 1000 bytes into a 2048-byte section: short samples count",
         [] {
             // Here w = 2048 / 4 - 256 = 256, so the windows start at 0, 144, 292 and so on up to
             // 1024. After the cut the first window has 1000 bytes left, the next ones fewer, and
             // the last starts past the end.
             std::string bytes = thin(kCpuTypeArm64, CodeFill::randomBytes, 2048);
             const std::size_t start = readU32LE(bytes, kSectionOffsetAt);
             return bytes.substr(0, start + 1000);
         },
         true},
        {"file cut inside the load commands", [] { return randomArm64().substr(0, 100); }, false},
        {"31-byte file", [] { return randomArm64().substr(0, 31); }, false},
    };
    for (const EncryptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectEncryptedArm64Code(write(c.make())), c.encrypted);
    }
}

// Only the eight 1024-byte windows at start + floor(k * w / 7) * 4 decide:
// random bytes exactly there read as encrypted, random bytes everywhere else
// do not.
TEST_F(ExecutableInspectionTest, OnlyTheEightSampleWindowsAreRead) {
    // Not a multiple of 4 on purpose: w = 25000 - 256 = 24744, which 7 does not divide, so the
    // rounding in the formula is tested too. The last window covers bytes 98976 to 100000 and
    // leaves the two odd bytes unread.
    constexpr std::uint64_t kSize = 100'002;
    const std::string plain = thin(kCpuTypeArm64, CodeFill::plausibleInstructions, kSize);
    const std::string random = thin(kCpuTypeArm64, CodeFill::randomBytes, kSize);
    // Bytes are copied between the two files at equal offsets below, which only makes sense if
    // their layouts have the same length.
    ASSERT_EQ(plain.size(), random.size());
    const std::size_t start = readU32LE(plain, kSectionOffsetAt);
    const std::uint64_t w = kSize / 4 - 256;

    std::string windowsRandom = plain;
    std::string windowsPlain = random;
    for (std::uint64_t k = 0; k < 8; ++k) {
        // The order of operations matters: for k = 1, 24744 / 7 gives 3534, times 4 is 14136, a
        // whole instruction. Multiplying by 4 before dividing would give 14139, which is not
        // aligned.
        const std::size_t at = start + k * w / 7 * 4;
        // Replaces 1024 bytes with 1024 bytes, so nothing behind the window moves and later
        // offsets stay valid.
        windowsRandom.replace(at, 1024, random, at, 1024);
        windowsPlain.replace(at, 1024, plain, at, 1024);
    }
    EXPECT_TRUE(detectEncryptedArm64Code(write(windowsRandom)));
    EXPECT_FALSE(detectEncryptedArm64Code(write(windowsPlain)));
}

TEST_F(ExecutableInspectionTest, UniversalFilesAreJudgedByTheirArm64Slice) {
    for (FatHeaderKind kind : kAllFatKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The x86_64 slice comes first and has the opposite filling of the arm64 slice in both
        // checks, so judging the first slice, or any slice, gives a wrong answer.
        const auto x86Random = slice(kCpuTypeX86_64, CodeFill::randomBytes);
        const auto x86Plain = slice(kCpuTypeX86_64, CodeFill::plausibleInstructions);
        EXPECT_FALSE(detectEncryptedArm64Code(write(fixtures::writeFatMachO(
            {x86Random, slice(kCpuTypeArm64, CodeFill::plausibleInstructions)}, kind))));
        EXPECT_TRUE(detectEncryptedArm64Code(write(fixtures::writeFatMachO(
            {x86Plain, slice(kCpuTypeArm64, CodeFill::randomBytes)}, kind))));
    }
}

TEST_F(ExecutableInspectionTest, BrokenUniversalHeadersAreNotEncrypted) {
    // Undamaged, this file reads as encrypted because its second slice is random arm64 code. The
    // 64-bit cut at 8 + 32 + 31 bytes leaves that slice's entry one byte short.
    const auto universal = [](FatHeaderKind kind) {
        return fixtures::writeFatMachO({slice(kCpuTypeX86_64, CodeFill::plausibleInstructions),
                                        slice(kCpuTypeArm64, CodeFill::randomBytes)},
                                       kind);
    };
    const std::vector<EncryptionCase> cases = {
        {"16th entry is arm64 in a 40-entry header", [] { return fatWithArm64AtEntry(15); }, true},
        {"17th entry is arm64 in a 40-entry header", [] { return fatWithArm64AtEntry(16); }, false},
        {"arm64 entry cut short",
         [&] { return universal(FatHeaderKind::fat64BigEndian).substr(0, 8 + 32 + 31); }, false},
        {"arm64 slice offset not at a Mach-O header",
         [&] {
             std::string bytes = universal(FatHeaderKind::fat32LittleEndian);
             // Skips the 8-byte header and the first 20-byte entry, then the CPU type and subtype
             // of the second, to reach its offset field. The file must be of a little-endian kind
             // for this patch to fit.
             patchU32LE(bytes, 8 + 20 + 8, 0x1000 + 4);
             return bytes;
         },
         false},
        {"arm64 slice offset near 2^64",
         [&] {
             std::string bytes = universal(FatHeaderKind::fat64LittleEndian);
             // The offset becomes 2^64 - 17. Adding the 32-byte header length would wrap round to
             // 15, which looks like a position inside the file.
             patchU64LE(bytes, 8 + 32 + 8, ~std::uint64_t{0} - 16);
             return bytes;
         },
         false},
        {"arm64 slice offset at the end of the file",
         [&] {
             std::string bytes = universal(FatHeaderKind::fat64LittleEndian);
             // Leaves 16 bytes after the offset, half of a 64-bit Mach-O header.
             patchU64LE(bytes, 8 + 32 + 8, bytes.size() - 16);
             return bytes;
         },
         false},
    };
    for (const EncryptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectEncryptedArm64Code(write(c.make())), c.encrypted);
    }
}

}  // namespace
}  // namespace tessavox::MacPluginScanner
