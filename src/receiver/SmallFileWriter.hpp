#pragma once
// Small files, whole in memory by their fileEnd, are written by a thread of
// their own in arrival order while the session reads and checks the next
// frames: creating a file costs more than everything else a small file needs,
// and the two then share the machine's cores. Each side wakes the other only
// when that one waits, and a full queue is refilled by half before the reader
// goes on, so many small files cost few wake-ups.
//
// While files are queued the writer alone uses their trees, the warning log
// and the count of files written; the session settles (waits until the queue
// is empty) before it touches any of them itself.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "receiver/EntryPlacement.hpp"
#include "receiver/SafeTreeWriter.hpp"

namespace tessavox {

struct SmallFileJob {
    SafeTreeWriter* tree = nullptr;
    PathComponents path;
    std::string bytes;
    std::optional<double> mtime;
    std::string name;  // for messages
};

class SmallFileWriter {
  public:
    // Queued files wait here at most; the reader waits beyond that.
    static constexpr std::size_t kMaxQueuedFiles = 256;
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

    SmallFileWriter(WarningLog& warnings, std::int64_t& filesWritten)
        : warnings_(warnings), filesWritten_(filesWritten) {}
    // Writes what is still queued, then ends the thread.
    ~SmallFileWriter();
    SmallFileWriter(const SmallFileWriter&) = delete;
    SmallFileWriter& operator=(const SmallFileWriter&) = delete;

    // Queues a file, waiting while the queue is full. After a failure that
    // ends the transfer, files are dropped unwritten.
    void add(SmallFileJob job);
    // Waits until every queued file is written (or dropped); the sentence of
    // a failure that ends the transfer, if one happened.
    std::optional<std::string> settle();
    // The same failure, without waiting.
    std::optional<std::string> failure();

  private:
    void run();
    // A failure of the file costs a warning; a full or failing disk, the
    // transfer (the same grading as a file written in line).
    void write(SmallFileJob& job);

    // Room for half the queue again (lock_ held).
    [[nodiscard]] bool hasHalfRoom() const {
        return jobs_.size() <= kMaxQueuedFiles / 2 && queuedBytes_ <= kMaxQueuedBytes / 2;
    }

    WarningLog& warnings_;
    std::int64_t& filesWritten_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<SmallFileJob> jobs_;  // the front one is being written
    std::size_t queuedBytes_ = 0;
    bool stopping_ = false;
    // Either side wakes the other only when it waits, not for every file.
    bool producerWaiting_ = false;
    bool writerWaiting_ = false;
    std::optional<std::string> failure_;
    std::atomic<bool> failed_{false};  // failure_ is set (written under lock_)
    std::thread thread_;  // started with the first file
};

}  // namespace tessavox
