#include "MacCompanion/transfer/CompactTransferQueue.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

using Root = TessavoxTransferProtocol::TransferRoot;

QueuedFile entry(Root root, std::string relative, std::string source, std::string label) {
    QueuedFile e;
    e.root = root;
    e.relativePath = std::move(relative);
    e.sourceURL = std::move(source);
    e.displayLabel = std::move(label);
    return e;
}

// Every field comes back as it went in: top entries whose destination name
// differs from the source's, names without a folder, links with targets,
// files with and without a date, folders revisited after a sub-folder, and
// labels shared by many entries.
TEST(CompactTransferQueue, GivesBackEveryEntryAsAppended) {
    std::vector<QueuedFile> entries;
    auto bundle = entry(Root::plugins, "Diva.vst3", "/Library/Audio/Plug-Ins/VST3/u-he/Diva.vst3", "Diva");
    bundle.isDirectory = true;
    entries.push_back(bundle);
    auto exe = entry(Root::plugins, "Diva.vst3/Contents/MacOS/Diva",
                     "/Library/Audio/Plug-Ins/VST3/u-he/Diva.vst3/Contents/MacOS/Diva", "Diva");
    exe.size = 65536;
    exe.mtime = 1700000000.25;
    entries.push_back(exe);
    auto link = entry(Root::plugins, "Diva.vst3/Contents/Current",
                      "/Library/Audio/Plug-Ins/VST3/u-he/Diva.vst3/Contents/Current", "Diva");
    link.isSymlink = true;
    link.symlinkTarget = "MacOS";
    entries.push_back(link);
    auto presets = entry(Root::library, "Audio/Presets/u-he/Diva", "/Library/Audio/Presets/u-he/Diva Factory",
                         "Diva \u2014 Factory Presets");
    presets.isDirectory = true;
    entries.push_back(presets);
    for (int i = 0; i < 3; ++i) {
        auto p = entry(Root::library, "Audio/Presets/u-he/Diva/P" + std::to_string(i) + ".h2p",
                       "/Library/Audio/Presets/u-he/Diva Factory/P" + std::to_string(i) + ".h2p",
                       "Diva \u2014 Factory Presets");
        p.size = 100 + static_cast<std::uint64_t>(i);
        p.mtime = 1.5 * i;
        p.preserveIfExists = i == 1;
        entries.push_back(p);
        if (i == 0) {
            auto sub = entry(Root::library, "Audio/Presets/u-he/Diva/Sub/User.dat",
                             "/Library/Audio/Presets/u-he/Diva Factory/Sub/User.dat", "Diva \u2014 Factory Presets");
            sub.preserveIfExists = true;
            entries.push_back(sub);
        }
    }
    entries.push_back(entry(Root::library, "Loose", "Loose", "Plain"));

    const auto queue = CompactTransferQueue::from(entries);
    ASSERT_EQ(queue.size(), entries.size());
    EXPECT_EQ(queue.expanded(), entries);
    EXPECT_EQ(queue.totalBytes(), 65536u + 100 + 101 + 102);
    EXPECT_EQ(queue.spilledBytes(), 0u);

    // Beyond its memory the queue goes to a file, and any number of readers
    // read it back whole, side by side; a folder it cannot write to keeps it
    // in memory.
    fixtures::TemporaryFolder tmp;
    for (const auto& [folder, spills] : {std::pair{tmp.path(), true},
                                         std::pair{tmp.path() / "missing", false}}) {
        SCOPED_TRACE(folder.string());
        CompactTransferQueue spilled(folder, 64);
        for (int round = 0; round < 300; ++round) {
            for (const auto& e : entries) {
                spilled.append(e);
            }
        }
        EXPECT_EQ(spilled.spilledBytes() > 0, spills);
        CompactTransferQueue::Reader first(spilled);
        CompactTransferQueue::Reader second(spilled);
        QueuedFile a;
        QueuedFile b;
        for (std::size_t i = 0; i < spilled.size(); ++i) {
            ASSERT_TRUE(first.next(a));
            ASSERT_TRUE(second.next(b));
            ASSERT_EQ(a, entries[i % entries.size()]) << i;
            ASSERT_EQ(b, a);
            ASSERT_EQ(first.position(), i);
        }
        EXPECT_FALSE(first.next(a));
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));  // the file never had a name there
}

}  // namespace
}  // namespace tessavox
