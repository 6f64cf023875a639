#include "MacCompanion/transfer/ReadAhead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"

namespace tessavox {
namespace {

constexpr std::size_t kChunk = 4096;

QueuedFile fileEntry(const std::filesystem::path& path, std::uint64_t size) {
    QueuedFile e;
    e.relativePath = path.filename().string();
    e.sourceURL = path.string();
    e.size = size;
    return e;
}

std::string contentOf(std::size_t i) {
    return "file " + std::to_string(i) + std::string(i % 300, 'x');
}

// More files than the ring holds, with entries it leaves to the sender in
// between, read by its thread and the taker together: every file arrives whole
// and in queue order, and a file that cannot be opened fails at its own place.
TEST(SmallFileReadAhead, HandsOverEveryFileInQueueOrderAndFailsAtTheUnreadableOne) {
    fixtures::TemporaryFolder tmp;
    std::vector<QueuedFile> queue;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 1200; ++i) {
        const auto dir = tmp.path() / ("Bank " + std::to_string(i / 100));
        if (i % 100 == 0) {
            QueuedFile folder;
            folder.isDirectory = true;
            queue.push_back(folder);
            expected.emplace_back();
        }
        const auto path = dir / ("Preset " + std::to_string(i));
        const std::string content = contentOf(i);
        fixtures::writeFileBytes(path, content);
        queue.push_back(fileEntry(path, content.size()));
        expected.push_back(content);
    }
    const std::size_t missing = 1000;
    queue[missing].sourceURL = (tmp.path() / "gone").string();

    const auto compact = CompactTransferQueue::from(queue);
    SmallFileReadAhead reader(compact, kChunk);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!SmallFileReadAhead::handles(queue[i], kChunk)) {
            continue;
        }
        if (i == missing) {
            EXPECT_THROW(reader.take(i), SourceFileError);
            return;
        }
        const auto read = reader.take(i);
        ASSERT_EQ(read.index, i);
        ASSERT_EQ(read.bytes, expected[i]) << i;
        EXPECT_EQ(read.rest, nullptr);
    }
    ADD_FAILURE() << "the unreadable file was never reached";
}

// A file that grew past a chunk since the walk keeps its descriptor for the
// rest, one that grew within it or shrank is read as it is now; a reader left
// with files unread stops when it is destroyed.
TEST(SmallFileReadAhead, AGrownFileKeepsItsRestAndAnUnfinishedReaderStops) {
    fixtures::TemporaryFolder tmp;
    std::vector<QueuedFile> queue;
    for (std::size_t i = 0; i < 600; ++i) {
        const auto path = tmp.path() / ("p" + std::to_string(i));
        fixtures::writeFileBytes(path, i == 0 ? std::string(kChunk + 10, 'g')
                                       : i == 2 ? "grown by a few" : "small");
        queue.push_back(fileEntry(path, i == 0 ? 100 : i == 3 ? 9 : 5));
    }
    const auto compact = CompactTransferQueue::from(queue);
    SmallFileReadAhead reader(compact, kChunk);
    auto first = reader.take(0);
    EXPECT_EQ(first.bytes.size(), kChunk);
    ASSERT_NE(first.rest, nullptr);
    char tail[64];
    EXPECT_EQ(first.rest->read(tail, sizeof tail), 10u);
    EXPECT_EQ(reader.take(1).bytes, "small");
    EXPECT_EQ(reader.take(2).bytes, "grown by a few");
    const auto shrunk = reader.take(3);
    EXPECT_EQ(shrunk.bytes, "small");
    EXPECT_EQ(shrunk.rest, nullptr);
}

}  // namespace
}  // namespace tessavox
