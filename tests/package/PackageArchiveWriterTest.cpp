// The package's ZIP writer against four independent readers (Info-ZIP,
// 7-Zip, libarchive and Python's zipfile), and the deflate pieces it joins.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MacCompanion/package/DeflatePieces.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "support/SampleData.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using fixtures::readFileBytes;
using fixtures::TemporaryFolder;
using fixtures::writeFileBytes;

// status is what pclose returns, a wait status rather than the bare exit code; 0 means the command
// exited with 0. It stays -1 when the pipe could not be opened.
struct CommandRun {
    int status = -1;
    std::string output;
};

// Runs the command in the shell with error output joined to normal output, so a failed check can
// show the tool's own message. In a pipeline the redirection and the status belong to the last
// command.
CommandRun run(const std::string& command) {
    CommandRun r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buffer[4096];
    // Reads to the end before pclose, since closing earlier could break a command that is still
    // writing.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        r.output.append(buffer, n);
    }
    r.status = ::pclose(pipe);
    return r;
}

// Keeps blanks in paths from splitting the shell's arguments. The path itself must not hold a
// single quote, which would end the quoting.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// 7-Zip under whichever name this system gives it.
std::string sevenZip() {
    return quoted(HostEnvironment::fromProcess().tools.sevenZip);
}

// Each reader verifies every entry's data and CRC, or lists the whole archive.
const std::vector<std::pair<std::string, std::string>> kReaders = {
    {"Info-ZIP", "unzip -tq "},
    {"7-Zip", sevenZip() + " t "},
    {"libarchive", "bsdtar -tf "},
    {"Python zipfile",
     "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
     "bad = z.testzip(); print(len(z.infolist()), \"entries\"); sys.exit(bad is not None)' "},
};

// Does not stop at the first failure, so one run shows which of the readers refuse the archive.
void expectEveryReaderAccepts(const fs::path& zip) {
    for (const auto& [name, command] : kReaders) {
        const CommandRun r = run(command + quoted(zip));
        EXPECT_EQ(r.status, 0) << name << ":\n" << r.output;
    }
}

// make fills a folder that already exists and is empty. entries counts folders and links as well
// as files.
struct TreeCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::size_t entries;
};

class PackageArchiveReaders : public testing::TestWithParam<TreeCase> {};

TEST_P(PackageArchiveReaders, AcceptAndVerifyTheArchive) {
    TemporaryFolder tmp;
    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree);
    GetParam().make(tree);
    const fs::path zip = tmp.path() / "p.zip";
    writePackageArchive(tree, zip, PackageArchiveOptions{});
    expectEveryReaderAccepts(zip);
    // unzip -Z1 prints one name per line, so the line count is the entry count as long as no name
    // holds a line break.
    const CommandRun listing = run("unzip -Z1 " + quoted(zip) + " | wc -l");
    EXPECT_EQ(std::stoul(listing.output), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PackageArchiveReaders,
    testing::Values(
        TreeCase{"emptyFileFolderLinkAndNonAsciiName",
                 [](const fs::path& root) {
                     // The six entries are Plugins, Empty.txt, Library, Empty Folder, Shortcut and
                     // the preset; parent folders count too.
                     writeFileBytes(root / "Plugins/Empty.txt", "");
                     fs::create_directories(root / "Library/Empty Folder");
                     fs::create_symlink("../Plugins/Empty.txt", root / "Library/Shortcut");
                     writeFileBytes(root / "Library/Pr\u00E9r\u00E9glages \u2014 \u97F3.fxp", "preset");
                 },
                 6},
        // More pieces than threads and slots, a stored piece chain and a tail
        // piece of one byte.
        TreeCase{"filesOfManyPieces",
                 [](const fs::path& root) {
                     // Makes 21 pieces, the last of a single byte; loop.flac makes 4, the last of
                     // 7 bytes.
                     writeFileBytes(root / "big.wav",
                                    fixtures::halfRandomBytes(20 * kPackagePieceSize + 1, 4));
                     writeFileBytes(root / "loop.flac",
                                    fixtures::halfRandomBytes(3 * kPackagePieceSize + 7, 5));
                 },
                 2},
        // Past the 65,535 entries of the classic end record.
        TreeCase{"moreThan65535Entries",
                 [](const fs::path& root) {
                     // Each of the 66 folders counts itself and its 1,000 files, so the archive
                     // has 66,066 entries, 531 past the classic limit.
                     for (int folder = 0; folder < 66; ++folder) {
                         const fs::path f = root / std::to_string(folder);
                         fs::create_directories(f);
                         for (int i = 0; i < 1000; ++i) {
                             writeFileBytes(f / std::to_string(i), std::to_string(i));
                         }
                     }
                 },
                 66 * 1001}),
    [](const auto& p) { return std::string(p.param.name); });

// One entry of 4 GiB + 1 (a sparse file of zeros, fast to read and deflate)
// needs Zip64 sizes, and the entry after it a Zip64 offset.
TEST(PackageArchiveReaders, EntryOverFourGiB) {
    TemporaryFolder tmp;
    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree);
    {
        std::FILE* f = std::fopen((tree / "a huge sample.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Extends the file without writing data. The shift is done in off_t because it would
        // overflow an int; the size is 4,294,967,297 bytes, more than a 32-bit field can hold.
        ASSERT_EQ(::ftruncate(::fileno(f), (off_t{1} << 32) + 1), 0);
        std::fclose(f);
    }
    writeFileBytes(tree / "b after.txt", "after the huge one");
    const fs::path zip = tmp.path() / "p.zip";
    PackageArchiveOptions options;
    options.storeCompressedMedia = false;
    writePackageArchive(tree, zip, options);
    expectEveryReaderAccepts(zip);
    // Reads the small entry's content, to show that it is still found and intact beside the huge
    // one.
    EXPECT_EQ(run("unzip -p " + quoted(zip) + " 'b after.txt'").output, "after the huge one");
}

// What goes in comes out: bytes, link targets, permissions and times, read
// back by Info-ZIP; and the archive does not depend on the thread count.
TEST(PackageArchiveWriter, RoundTripIsExactAndIndependentOfThreads) {
    TemporaryFolder tmp;
    const fs::path tree = tmp.path() / "tree";
    writeFileBytes(tree / "Plugins/A.vst3/Contents/MacOS/A", fixtures::halfRandomBytes(900000, 1));
    writeFileBytes(tree / "Plugins/A.vst3/Contents/Resources/noise.aac",
                   fixtures::halfRandomBytes(5000, 2));
    writeFileBytes(tree / "Library/run.sh", "#!/bin/sh\n");
    ::chmod((tree / "Library/run.sh").c_str(), 0755);
    fs::create_symlink("Contents/MacOS/A", tree / "Plugins/A.vst3/link");
    // 400 days back, so that a time set while unpacking cannot pass for the stored one.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(tree / "Library/run.sh", when);

    std::vector<std::string> archives;
    for (const unsigned threads : {1u, 2u, 5u}) {
        PackageArchiveOptions options;
        options.threads = threads;
        const fs::path zip = tmp.path() / ("p" + std::to_string(threads) + ".zip");
        writePackageArchive(tree, zip, options);
        archives.push_back(readFileBytes(zip));
    }
    // The first archive is compared with both others, so all three are equal byte for byte and
    // unpacking p2.zip below speaks for each of them.
    EXPECT_EQ(archives[0], archives[1]);
    EXPECT_EQ(archives[0], archives[2]);

    const fs::path out = tmp.path() / "out";
    ASSERT_EQ(run("unzip -q " + quoted(tmp.path() / "p2.zip") + " -d " + quoted(out)).status, 0);
    for (const char* file : {"Plugins/A.vst3/Contents/MacOS/A",
                             "Plugins/A.vst3/Contents/Resources/noise.aac", "Library/run.sh"}) {
        EXPECT_EQ(readFileBytes(out / file), readFileBytes(tree / file)) << file;
    }
    EXPECT_EQ(fs::read_symlink(out / "Plugins/A.vst3/link"), "Contents/MacOS/A");
    EXPECT_EQ(fs::status(out / "Library/run.sh").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    // The cast drops fractions, so a difference of less than a second counts as equal.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                  fs::last_write_time(out / "Library/run.sh") - when)
                  .count(),
              0);
}

// Zip64 end records, forced on for a small archive, are written and read back.
TEST(PackageArchiveWriter, Zip64RecordsReadBack) {
    TemporaryFolder tmp;
    writeFileBytes(tmp.path() / "staging/Plugins/a.txt", "zip64 content");
    PackageArchiveOptions options;
    options.alwaysZip64 = true;
    const fs::path zip = tmp.path() / "p.zip";
    writePackageArchive(tmp.path() / "staging", zip, options);
    // Readers would accept a small archive without these records too, so the signature of the
    // Zip64 end record is looked for directly.
    EXPECT_NE(readFileBytes(zip).find(std::string("PK\x06\x06", 4)), std::string::npos);
    expectEveryReaderAccepts(zip);
    EXPECT_EQ(run("unzip -p " + quoted(zip) + " Plugins/a.txt").output, "zip64 content");
}

TEST(PackageArchiveWriter, UnreadableFileIsReportedAndLeftOut) {
    TemporaryFolder tmp;
    // Passed as a list instead of a folder, so that an entry can name a source that does not
    // exist.
    std::vector<PackageArchiveEntry> entries(2);
    entries[0].name = "gone.wav";
    entries[0].source = (tmp.path() / "missing").string();
    // Several pieces' worth, yet the file must be reported just once below.
    entries[0].size = 3 * kPackagePieceSize;
    entries[1].name = "kept.txt";
    entries[1].source = (tmp.path() / "kept.txt").string();
    entries[1].size = 4;
    writeFileBytes(entries[1].source, "kept");
    std::vector<std::string> reported;
    PackageArchiveOptions options;
    options.onUnreadable = [&](const PackageArchiveEntry& e, int) { reported.push_back(e.name); };
    const fs::path zip = tmp.path() / "p.zip";
    writePackageArchive(entries, zip, options);
    EXPECT_EQ(reported, std::vector<std::string>{"gone.wav"});
    // The unreadable entry must leave no trace in the listing, and the archive must still satisfy
    // the readers.
    EXPECT_EQ(run("unzip -Z1 " + quoted(zip)).output, "kept.txt\n");
    expectEveryReaderAccepts(zip);
}

// Entries generated one by one: at most a short window of them is pulled
// ahead of the one being written, whatever their number.
class GeneratedEntries final : public PackageEntrySource {
  public:
    // The default for throwAt is out of reach, so such a source ends normally after count entries.
    explicit GeneratedEntries(std::size_t count, std::size_t throwAt = SIZE_MAX)
        : count_(count), throwAt_(throwAt) {}
    // Fills entry and returns true, or returns false at the end; a failure is an exception. The
    // failure check comes first: with throwAt 15000, entries 0 to 14999 are handed out and the
    // next call throws.
    bool next(PackageArchiveEntry& entry) override {
        if (pulled_ == throwAt_) {
            throw std::runtime_error("the source failed");
        }
        if (pulled_ == count_) {
            return false;
        }
        // Resets the whole entry, so nothing from an earlier use of the same object carries over.
        entry = PackageArchiveEntry{};
        entry.name = "presets/" + std::to_string(pulled_) + ".fxp";
        // Lengths run from 0 to 6 in turn, so empty entries occur throughout.
        entry.content = std::string(pulled_ % 7, 'p');
        entry.size = entry.content->size();
        ++pulled_;
        return true;
    }
    // Both the number of entries handed out and the index of the next one. Public so that the test
    // can compare it with the writer's progress.
    std::size_t pulled_ = 0;

  private:
    std::size_t count_;
    std::size_t throwAt_;
};

TEST(PackageArchiveWriter, PullsEntriesAShortWayAheadAndLeavesOnlyThePackage) {
    TemporaryFolder tmp;
    const fs::path zip = tmp.path() / "p.zip";
    // Enough entries for the central directory to outgrow its memory buffer.
    GeneratedEntries source(20000);
    std::size_t furthestAhead = 0;
    PackageArchiveOptions options;
    options.onProgress = [&](const PackageArchiveProgress& p) {
        // The values are unsigned, so an entry number ahead of the source would wrap to a huge gap
        // and fail the limit below.
        furthestAhead = std::max(furthestAhead, source.pulled_ - p.entry);
    };
    writePackageArchive(source, zip, options);
    // A writer that drained the source first would show a gap near 20,000.
    EXPECT_LE(furthestAhead, 1100u);
    const CommandRun listing = run(
        "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); n = z.namelist(); "
        "print(len(n), n[0], n[-1], len(z.read(n[-1])), z.testzip())' " + quoted(zip));
    // The names keep the source's order. The last entry is empty because 19999 % 7 is 0, and None
    // from testzip means that no entry is damaged.
    EXPECT_EQ(listing.output, "20000 presets/0.fxp presets/19999.fxp 0 None\n");
    // The package must be the folder's only content, so a scratch file left behind raises the
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // A source that fails takes the partial package and the scratch data with it.
    GeneratedEntries failing(20000, 15000);
    const fs::path failed = tmp.path() / "failed.zip";
    EXPECT_THROW(writePackageArchive(failing, failed, PackageArchiveOptions{}), std::runtime_error);
    EXPECT_FALSE(fs::exists(failed));
    // The one remaining file is p.zip from the first half of the test.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Pieces compressed apart, at random lengths and levels, inflate as one
// stream to the original bytes, and their joined CRC is the file's.
TEST(DeflatePieces, JoinIntoOneStream) {
    // A fixed seed, so each run repeats the same 40 trials.
    std::mt19937 gen(5);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n = gen() % (1u << 20);
        // Alternates between partly random data and a run of one letter, which compresses
        // extremely well.
        std::string data = trial % 2 == 0 ? fixtures::halfRandomBytes(n, static_cast<unsigned>(trial))
                                           : std::string(n, 'a');
        const std::size_t piece = 1 + gen() % 300000;
        // Levels 1 to 12 in turn, each used at least three times in 40 trials. One compressor
        // handles all pieces of a trial.
        PieceCompressor compressor(1 + trial % 12);
        std::vector<unsigned char> stream;
        std::vector<unsigned char> out;
        std::uint32_t crc = 0;
        std::size_t offset = 0;
        // Runs once even when n is 0: without that final, empty piece the stream would have no
        // end.
        do {
            const std::size_t length = std::min(piece, n - offset);
            const auto* bytes = reinterpret_cast<const unsigned char*>(data.data()) + offset;
            // The third argument is true for the last piece alone, as a deflate stream may end
            // only once.
            compressor.compress(bytes, length, offset + length == n, out);
            stream.insert(stream.end(), out.begin(), out.end());
            // Joining needs the length of the later part, not just the two checksums. The first
            // piece has nothing before it and sets the start value.
            crc = offset == 0 ? crc32Of(bytes, length) : crc32Joined(crc, crc32Of(bytes, length), length);
            offset += length;
        } while (offset < n);

        // One byte more than expected gives surplus output room to show, and keeps the buffer from
        // being empty when n is 0.
        std::string back(n + 1, '\0');
        z_stream z{};
        // Negative window bits select raw deflate, without the zlib header and trailer, the form a
        // ZIP entry holds.
        ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
        z.next_in = stream.data();
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = reinterpret_cast<Bytef*>(back.data());
        z.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "trial " << trial;
        // Input left over would mean that the stream ended before the last piece did.
        EXPECT_EQ(z.avail_in, 0u) << "trial " << trial;
        back.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_EQ(back, data) << "trial " << trial;
        EXPECT_EQ(crc, static_cast<std::uint32_t>(
                           ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n))))
            << "trial " << trial;
    }
}

}  // namespace
}  // namespace tessavox
