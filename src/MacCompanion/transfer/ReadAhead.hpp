#pragma once
// The small files of a send queue, read ahead of the sender: opening and
// reading the next files overlaps with framing and writing the last ones. A
// thread of its own reads, and the sender reads too whenever it would
// otherwise wait, so on two cores both read. Each file has a numbered place
// in a ring, and files are handed over in queue order whoever read them.
// Each side claims a run of files at a time and reads the run in one batch
// where the system allows (SmallFileBatch.hpp). Bounded by a count of files
// and of bytes, whatever the size of the queue; stopping takes at most one
// batch. Either side wakes the other only when it waits.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/platform/StopFlag.hpp"
#include "MacCompanion/transfer/CompactTransferQueue.hpp"
#include "MacCompanion/transfer/SmallFileBatch.hpp"
#include "MacCompanion/transfer/SourceFile.hpp"
#include "MacCompanion/transfer/TransferQueue.hpp"

namespace tessavox {

class SmallFileReadAhead {
  public:
    static constexpr std::size_t kMaxFilesAhead = 256;
    static constexpr std::size_t kMaxBytesAhead = 4 * 1024 * 1024;

    struct Read {
        std::size_t index = 0;
        // The file's first `chunkBytes` at most.
        std::string bytes;
        // Still open when the file did not end within them (it grew since
        // the walk): the rest is read from here.
        std::unique_ptr<SourceFile> rest;
        std::exception_ptr error;  // SourceFileError, rethrown by take()
    };

    // Regular files announced below one chunk; the others are the sender's.
    static bool handles(const QueuedFile& entry, std::size_t chunkBytes) {
        return !entry.isDirectory && !entry.isSymlink && entry.size > 0 &&
               entry.size < chunkBytes;
    }

    // `queue` must outlive the reader and not change while it reads.
    SmallFileReadAhead(const CompactTransferQueue& queue, std::size_t chunkBytes);
    ~SmallFileReadAhead();
    SmallFileReadAhead(const SmallFileReadAhead&) = delete;
    SmallFileReadAhead& operator=(const SmallFileReadAhead&) = delete;

    // The read of queue[index], the next entry it handles; reads it on the
    // caller's thread or waits for it. Rethrows the error of a file that could
    // not be opened or read, or of the queue that could not be read on.
    Read take(std::size_t index);

  private:
    struct Slot {
        std::atomic<bool> ready{false};
        std::uint64_t announced = 0;
        Read read;
    };
    // The folders of one batch's files, kept open until it is read; the
    // last one stays open for the next batch.
    class BatchFolders {
      public:
        BatchFolders() = default;
        ~BatchFolders();
        BatchFolders(const BatchFolders&) = delete;
        BatchFolders& operator=(const BatchFolders&) = delete;
        // The descriptor of `path`'s folder, -1 when it cannot be opened;
        // `nameAt` is where the last component starts.
        int folderOf(const std::string& path, std::size_t& nameAt);
        // Closes all but the folder asked for last.
        void keepLast();

      private:
        std::vector<std::pair<std::string, int>> open_;
    };
    // A file to read: its place in the queue, its announced size, its path.
    struct Claimed {
        std::size_t index = 0;
        std::uint64_t size = 0;
        std::string path;
    };
    struct Reader {
        SourceFolderCache folders;  // for files read one by one
        BatchFolders batchFolders;
        smallfiles::BatchReader batch;
        std::vector<Claimed> claimed;  // the run it claimed last
    };

    void run(const StopToken& stop);
    // The next places to read, at most `most`, into reader.claimed when the
    // bounds allow one: the place of the first.
    std::optional<std::size_t> claim(std::size_t most, Reader& reader);
    // The next file it handles from the queue into held_; false at the end.
    bool holdNext();
    // Reads the claimed places and marks each ready.
    void fill(std::size_t first, Reader& reader);
    Read readOne(const Claimed& file, SourceFolderCache& folders) const;
    [[nodiscard]] bool exhausted() const { return allClaimed_ || failed_; }
    [[nodiscard]] bool roomForReader() const {
        return nextClaim_ < taken_ + kMaxFilesAhead / 2 && bytesAhead_ < kMaxBytesAhead / 2;
    }

    const std::size_t chunkBytes_;
    std::vector<Slot> slots_;  // place s lives in slots_[s % size]
    std::mutex claimLock_;     // guards what follows, up to nextClaim_
    CompactTransferQueue::Reader entries_;
    QueuedFile entry_;
    std::optional<Claimed> held_;
    std::exception_ptr listError_;  // the queue could not be read on
    std::atomic<std::size_t> nextClaim_{0};
    std::atomic<bool> allClaimed_{false};
    std::atomic<std::size_t> taken_{0};
    std::atomic<std::size_t> bytesAhead_{0};
    std::atomic<bool> failed_{false};  // no reads after a file that failed
    std::atomic<bool> senderWaiting_{false};
    std::atomic<bool> readerWaiting_{false};
    Reader reader_;
    Reader sender_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;  // guarded by lock_
    StoppableThread thread_;  // last: started once everything above exists
};

}  // namespace tessavox
