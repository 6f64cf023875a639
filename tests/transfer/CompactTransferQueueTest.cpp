#include "MacCompanion/transfer/CompactTransferQueue.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(queue.sourcePath(3), "/Library/Audio/Presets/u-he/Diva Factory");
    EXPECT_EQ(queue.relativePath(3), "Audio/Presets/u-he/Diva");
    EXPECT_EQ(queue.sizeOf(1), 65536u);
    EXPECT_TRUE(queue.isSymlink(2));
    EXPECT_TRUE(queue.isDirectory(0));
}

}  // namespace
}  // namespace tessavox
