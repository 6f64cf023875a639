#pragma once
// The small files of a send queue, read on a thread of their own a little
// ahead of the sender: opening and reading the next files overlaps with
// framing and writing the last ones. Bounded by a count of files and of
// bytes, whatever the size of the queue; stopping takes at most one read.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MacCompanion/platform/StopFlag.hpp"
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

    // `queue` must outlive the reader.
    SmallFileReadAhead(const std::vector<QueuedFile>& queue, std::size_t chunkBytes);
    ~SmallFileReadAhead();
    SmallFileReadAhead(const SmallFileReadAhead&) = delete;
    SmallFileReadAhead& operator=(const SmallFileReadAhead&) = delete;

    // The read of queue[index], the next entry it handles, waiting for it;
    // rethrows the error of a file that could not be opened or read.
    Read take(std::size_t index);

  private:
    void run(const StopToken& stop);
    Read readOne(std::size_t index);

    const std::vector<QueuedFile>& queue_;
    const std::size_t chunkBytes_;
    SourceFolderCache folders_;  // the reading thread's own
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Read> ready_;
    std::size_t readyBytes_ = 0;
    bool stopping_ = false;
    StoppableThread thread_;  // last: started once everything above exists
};

}  // namespace tessavox
