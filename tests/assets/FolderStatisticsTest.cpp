/*
 * Measures folders for total bytes, file count and whether the count hit its limit. The walk adds
 * up file lengths until the limit is reached, then asks the disk usage tool for the size and falls
 * back to its partial sum if the answer is unusable. The tests replace that tool with a logging
 * script, installed in the layout's environment before measuring. ScanStatsCache puts a fixed
 * limit and a memory of earlier results on top.
 */
#include "MacCompanion/assets/FolderStatistics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using MacPluginScanner::directoryStats;

// Creates missing parent folders too. The temporary stream closes at the end of the statement, so
// the full length is on disk before a test measures it.
void writeBytes(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// A disk-usage stand-in that logs its arguments and answers `output` with
// `exitStatus`.
void installFakeDu(fixtures::FakeMacLayout& layout, const std::string& output, int exitStatus) {
    const fs::path dir = layout.base() / "tools";
    fs::create_directories(dir);
    // The answer is kept in its own file and printed with cat, so tabs and line breaks reach the
    // reader without passing through shell quoting.
    std::ofstream(dir / "du-output", std::ios::binary) << output;
    const fs::path script = dir / "du";
    // Arguments are appended one per line, so a second call would lengthen the log and show up in
    // the comparison.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" >> '" << (dir / "du-calls").string() << "'\n"
                          << "cat '" << (dir / "du-output").string() << "'\n"
                          << "exit " << exitStatus << "\n";
    fs::permissions(script, fs::perms(0755));
    layout.env().tools.du = script;
}

// No value means the log does not exist, so the tool was not run. That differs from an empty log.
std::optional<std::string> fakeDuCalls(const fixtures::FakeMacLayout& layout) {
    std::ifstream in(layout.base() / "tools" / "du-calls");
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three figures are bytes, files and the capped flag. An empty file still counts as one file,
// while a tree of empty folders counts as none and a missing path gives zeros instead of an error.
TEST(DirectoryStats, MissingPathSingleFileAndEmptyFolders) {
    fixtures::FakeMacLayout layout;
    const auto& env = layout.env();
    EXPECT_EQ(directoryStats(env, layout.path("/Nope"), 5), (FolderStatistics{0, 0, false}));
    EXPECT_EQ(directoryStats(env, layout.writeFile("/one.bin", "abc"), 5),
              (FolderStatistics{3, 1, false}));
    EXPECT_EQ(directoryStats(env, layout.writeFile("/empty.bin", ""), 5),
              (FolderStatistics{0, 1, false}));
    layout.makeFolder("/Hollow/a/b");
    layout.makeFolder("/Hollow/c");
    EXPECT_EQ(directoryStats(env, layout.path("/Hollow"), 5), (FolderStatistics{0, 0, false}));
}

TEST(DirectoryStats, CountsOnlyVisibleRegularFilesAndNeverFollowsLinks) {
    fixtures::FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Lib");
    writeBytes(dir / "a.bin", 10);
    writeBytes(dir / "sub" / "deeper" / "b.bin", 20);
    writeBytes(dir / ".hidden", 500);
    writeBytes(dir / ".cache" / "c.bin", 700);
    writeBytes(dir / "sub" / ".DS_Store", 900);
    writeBytes(layout.path("/Elsewhere/big.bin"), 4000);
    // The links lead to a file already counted, to a folder of 4,000 bytes outside the tree and to
    // nothing. Following the first two would change the totals.
    fs::create_symlink(dir / "a.bin", dir / "file-link");
    fs::create_directory_symlink(layout.path("/Elsewhere"), dir / "folder-link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    // A named pipe is neither a folder nor a regular file. Opening one for reading can block until
    // a writer appears.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

    // Only a.bin with 10 bytes and b.bin with 20 remain.
    EXPECT_EQ(directoryStats(layout.env(), dir, 100), (FolderStatistics{30, 2, false}));
}

TEST(DirectoryStats, KeepsTheListingsOfTheFirstLevelsWhenAsked) {
    fixtures::FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Lib");
    writeBytes(dir / "a.bin", 10);
    writeBytes(dir / ".hidden", 5);
    writeBytes(dir / "sub" / "b.bin", 20);
    writeBytes(dir / "sub" / "deeper" / "c.bin", 30);
    WalkedFolders seen;
    // The last argument limits how deep listings are kept, not how deep the walk goes: c.bin in
    // "sub/deeper" still adds its 30 bytes to the total of 60.
    EXPECT_EQ(directoryStats(layout.env(), dir, 100, &seen, 1), (FolderStatistics{60, 3, false}));
    ASSERT_EQ(seen.size(), 2u);  // "" and "sub", not "sub/deeper"
    const WalkedFolder& top = seen.at("");
    EXPECT_TRUE(top.complete);
    // A map, because a folder listing comes in no fixed order.
    std::map<std::string, std::pair<folders::EntryKind, std::optional<std::uint64_t>>> listed;
    for (std::size_t i = 0; i < top.entries.size(); ++i) {
        // Attributes run parallel to the entries, so one index serves both. An unset read flag
        // means the size was not fetched, which is kept apart from a size of zero.
        const auto& a = top.attributes.at(i);
        listed[top.entries[i].name] = {top.entries[i].kind,
                                       a.read ? std::optional<std::uint64_t>(a.size) : std::nullopt};
    }
    // Hidden entries are listed but not counted, so their size is not read.
    EXPECT_EQ(listed, (decltype(listed){{"a.bin", {folders::EntryKind::regular, 10}},
                                        {".hidden", {folders::EntryKind::regular, std::nullopt}},
                                        {"sub", {folders::EntryKind::directory, std::nullopt}}}));
    EXPECT_EQ(seen.at("sub").entries.size(), 2u);
}

// Limit 5 with files of 3 bytes each: the partial total is 15 whichever files
// the walk meets first.
TEST(DirectoryStats, FastLimitHandsLargeFoldersToDiskUsageTool) {
    struct Case {
        const char* name;
        int files;
        const char* duOutput;
        int duExit;
        FolderStatistics expected;
    };
    // Four files stay below the limit and give 4 x 3 = 12 bytes. From five files on the count
    // stops at 5, and the tool's figure is multiplied by 1024: 4 becomes 4096 and 12 becomes
    // 12288. If the figure is no plain number, does not fit after scaling or comes with a failing
    // exit status, the partial sum 5 x 3 = 15 is used.
    const Case cases[] = {
        {"below limit, tool unused", 4, "999\t/x\n", 0, {12, 4, false}},
        {"at limit, tool figure in KiB", 5, "4\t/x\n", 0, {4096, 5, true}},
        {"leading blanks before the figure", 9, "  12 \t/x\n", 0, {12288, 5, true}},
        {"non-numeric figure", 9, "abc\t/x\n", 0, {15, 5, true}},
        {"figure with trailing junk", 9, "12k\t/x\n", 0, {15, 5, true}},
        {"tool fails", 9, "8\t/x\n", 1, {15, 5, true}},
        {"no output", 9, "", 0, {15, 5, true}},
        {"figure overflows when scaled", 9, "18446744073709551615\t/x\n", 0, {15, 5, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout per case also starts a new call log.
        fixtures::FakeMacLayout layout;
        installFakeDu(layout, c.duOutput, c.duExit);
        const fs::path dir = layout.makeFolder("/Library/Audio/Sounds/Vendor");
        for (int i = 0; i < c.files; ++i) {
            // Spreads the files over three subfolders, so the limit has to count across the whole
            // tree and not per folder.
            writeBytes(dir / ("s" + std::to_string(i % 3)) / ("f" + std::to_string(i)), 3);
        }
        EXPECT_EQ(directoryStats(layout.env(), dir, 5), c.expected);
        const auto calls = fakeDuCalls(layout);
        if (c.expected.capped) {
            // Exactly one call, with the folder as the last argument.
            EXPECT_EQ(calls, "-sk\n" + dir.string() + "\n");
        } else {
            EXPECT_EQ(calls, std::nullopt);
        }
    }
}

TEST(ScanStatsCache, CapsAtThreeThousandFiles) {
    fixtures::FakeMacLayout layout;
    installFakeDu(layout, "7\t/x\n", 0);
    const fs::path dir = layout.makeFolder("/Library/Audio/Sounds/Big");
    for (int i = 0; i < 2999; ++i) {
        writeBytes(dir / std::to_string(i % 10) / std::to_string(i), 1);
    }
    // A new cache for each measurement, since one cache would repeat its first answer after the
    // extra file is added.
    EXPECT_EQ(ScanStatsCache(layout.env()).stats(dir), (FolderStatistics{2999, 2999, false}));
    writeBytes(dir / "last", 1);
    // File number 3,000 reaches the limit, so the size is now the tool's 7 x 1024 = 7168.
    EXPECT_EQ(ScanStatsCache(layout.env()).stats(dir), (FolderStatistics{7168, 3000, true}));
}

TEST(ScanStatsCache, SpellingsOfOneFolderShareAnEntry) {
    fixtures::FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/a/b");
    writeBytes(dir / "one", 4);
    ScanStatsCache cache(layout.env());
    const FolderStatistics first = cache.stats(layout.path("/a/./b"));
    EXPECT_EQ(first, (FolderStatistics{4, 1, false}));
    writeBytes(dir / "two", 4);
    // Still the first measurement: the cache never measures one folder twice.
    EXPECT_EQ(cache.stats(layout.path("/a/b/")), first);
    EXPECT_EQ(cache.stats(dir), first);
    // A new cache sees both files, which proves that the second file was on disk and the earlier
    // answers were remembered ones.
    EXPECT_EQ(ScanStatsCache(layout.env()).stats(dir), (FolderStatistics{8, 2, false}));
}

TEST(DirectoryStats, UnreadableSubfolderIsSkipped) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not restrict the superuser";
    }
    fixtures::FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Lib");
    writeBytes(dir / "a", 1);
    writeBytes(dir / "locked" / "b", 1);
    writeBytes(dir / "open" / "c", 1);
    fs::permissions(dir / "locked", fs::perms::none);
    // The locked folder is left out without failing the whole measurement: "a" and "open/c" give
    // two bytes in two files.
    EXPECT_EQ(directoryStats(layout.env(), dir, 100), (FolderStatistics{2, 2, false}));
    // Without its permissions back, the folder could not be emptied and removed by an ordinary
    // user.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace tessavox
