#pragma once
// The transfer queue as a send holds it: a log of compact records written in
// queue order and read back in order, each path stored as what it adds to the
// previous entry's (entries of one folder share all but their names). Up to a
// budget the log stays in memory; beyond it, it goes to an unlinked file in
// the temporary folder, so the memory a send holds does not grow with the
// number of files it sends. Entries are handed out as QueuedFile values by a
// Reader, made on demand.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "MacCompanion/transfer/TransferQueue.hpp"

namespace tessavox {

class CompactTransferQueue {
  public:
    // About a hundred thousand preset files' records.
    static constexpr std::size_t kDefaultMemoryBytes = 4 * 1024 * 1024;

    // Held in memory whatever its size.
    CompactTransferQueue() = default;
    // Records beyond `memoryBytes` go to a file in `spillFolder` (kept in
    // memory when no file can be made or written there).
    explicit CompactTransferQueue(std::filesystem::path spillFolder,
                                  std::size_t memoryBytes = kDefaultMemoryBytes);
    ~CompactTransferQueue();
    CompactTransferQueue(CompactTransferQueue&& other) noexcept;
    CompactTransferQueue& operator=(CompactTransferQueue&& other) noexcept;
    CompactTransferQueue(const CompactTransferQueue&) = delete;
    CompactTransferQueue& operator=(const CompactTransferQueue&) = delete;

    static CompactTransferQueue from(const std::vector<QueuedFile>& entries);

    void append(const QueuedFile& entry);
    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    // The announced bytes of every entry.
    [[nodiscard]] std::uint64_t totalBytes() const { return totalBytes_; }
    // Bytes of records written to the file so far.
    [[nodiscard]] std::uint64_t spilledBytes() const { return fileBytes_; }
    [[nodiscard]] std::vector<QueuedFile> expanded() const;

    // Reads the queue from its first entry to its last. Several readers may
    // read one queue at once once nothing is appended any more. Throws
    // std::runtime_error with a sentence when the file cannot be read back.
    class Reader {
      public:
        explicit Reader(const CompactTransferQueue& queue);
        // The next entry into `out`; false after the last.
        bool next(QueuedFile& out);
        // The position of the entry `next` gave last.
        [[nodiscard]] std::size_t position() const { return read_ - 1; }

      private:
        // At least `n` bytes from pos_ in buffer_, or as many as remain.
        void fill(std::size_t n);
        std::uint64_t varint();
        void suffix(std::string& into);

        const CompactTransferQueue& queue_;
        std::string buffer_;
        std::size_t pos_ = 0;
        std::uint64_t bufferEnd_ = 0;  // log offset just past buffer_
        std::size_t read_ = 0;
        std::string source_;    // the last entry's paths
        std::string relative_;
    };

  private:
    void putVarint(std::uint64_t v);
    void putSuffix(const std::string& previous, const std::string& now);
    void spill();

    std::filesystem::path spillFolder_;
    std::size_t memoryBytes_ = 0;
    bool spilling_ = false;  // false: everything stays in memory
    int fd_ = -1;
    std::uint64_t fileBytes_ = 0;  // the log's first bytes, in the file
    std::string tail_;             // the rest, in memory
    std::size_t count_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::string lastSource_;
    std::string lastRelative_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::uint32_t> labelIndex_;
    std::uint32_t lastLabel_ = 0;
};

struct CompactTransferQueueResult {
    CompactTransferQueue queue;
    std::vector<std::string> warnings;  // user sentences, de-duplicated and capped
};

}  // namespace tessavox
