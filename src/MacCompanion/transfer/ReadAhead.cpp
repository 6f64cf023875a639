#include "MacCompanion/transfer/ReadAhead.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "MacCompanion/transfer/SmallFileBatch.hpp"

namespace tessavox {
namespace {

// The sender reads only while it would otherwise wait: a short run, so that
// the file it waits for is soon handed over.
constexpr std::size_t kSenderBatch = 8;

// A batch that failed on the way may have left requests with the kernel that
// still write into their buffers: those buffers are kept, never used again.
void abandon(std::string&& buffer) {
    static std::mutex lock;
    static std::vector<std::string> kept;
    const std::lock_guard guard(lock);
    kept.push_back(std::move(buffer));
}

}  // namespace

SmallFileReadAhead::SmallFileReadAhead(const CompactTransferQueue& queue,
                                       std::size_t chunkBytes)
    : queue_(queue), chunkBytes_(chunkBytes), slots_(kMaxFilesAhead) {
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        const std::uint64_t size = queue_.sizeOf(i);
        if (!queue_.isDirectory(i) && !queue_.isSymlink(i) && size > 0 && size < chunkBytes_) {
            order_.push_back(i);
        }
    }
    thread_ = StoppableThread([this](const StopToken& stop) { run(stop); });
}

SmallFileReadAhead::~SmallFileReadAhead() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.requestStop();
    thread_.join();
}

std::optional<SmallFileReadAhead::Claim> SmallFileReadAhead::claim(std::size_t most) {
    std::size_t s = nextClaim_.load();
    for (;;) {
        const std::size_t ahead = bytesAhead_.load();
        const std::size_t limit =
            std::min({order_.size(), taken_.load() + kMaxFilesAhead, s + most});
        if (s >= limit || failed_ || ahead >= kMaxBytesAhead) {
            return std::nullopt;
        }
        // Bytes are counted as announced when claimed, so a batch stays
        // within the bound (a claim beside the other side's may pass it by
        // one batch).
        std::size_t end = s;
        std::size_t bytes = 0;
        while (end < limit) {
            const std::size_t size = static_cast<std::size_t>(queue_.sizeOf(order_[end]));
            if (end > s && ahead + bytes + size > kMaxBytesAhead) {
                break;
            }
            bytes += size;
            ++end;
        }
        if (nextClaim_.compare_exchange_weak(s, end)) {
            bytesAhead_ += bytes;
            return Claim{s, end};
        }
    }
}

bool SmallFileReadAhead::exhausted() const {
    return nextClaim_ >= order_.size() || failed_;
}

SmallFileReadAhead::BatchFolders::~BatchFolders() {
    for (const auto& [path, fd] : open_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

int SmallFileReadAhead::BatchFolders::folderOf(const std::string& path, std::size_t& nameAt) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        return -1;
    }
    nameAt = slash + 1;
    const std::string_view folder(path.data(), slash);
    for (std::size_t i = open_.size(); i-- > 0;) {
        if (open_[i].first == folder) {
            std::swap(open_[i], open_.back());
            return open_.back().second;
        }
    }
    int fd = -1;
    do {
        fd = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    open_.emplace_back(std::string(folder), fd);
    return fd;
}

void SmallFileReadAhead::BatchFolders::keepLast() {
    while (open_.size() > 1) {
        if (open_.front().second >= 0) {
            ::close(open_.front().second);
        }
        open_.erase(open_.begin());
    }
}

void SmallFileReadAhead::fill(Claim claim, Reader& reader) {
    const std::size_t count = claim.last - claim.first;
    std::array<Read, smallfiles::kMaxBatch> reads;
    std::array<std::string, smallfiles::kMaxBatch> paths;
    std::array<smallfiles::Request, smallfiles::kMaxBatch> requests;
    std::array<std::size_t, smallfiles::kMaxBatch> asked{};  // read k is requests[asked[k]]
    std::array<long, smallfiles::kMaxBatch> results{};
    std::size_t batched = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t index = order_[claim.first + k];
        Read& read = reads[k];
        read.index = index;
        asked[k] = smallfiles::kMaxBatch;
        paths[k] = queue_.sourcePath(index);
        std::size_t nameAt = 0;
        const int folder = reader.batchFolders.folderOf(paths[k], nameAt);
        if (folder < 0) {
            continue;  // read alone below, which says why it fails
        }
        // Room for one byte more than announced shows a file that grew. Never
        // held inside the string itself: the buffer must stay where it is
        // whatever happens to the string (see abandon).
        const auto room = static_cast<std::size_t>(queue_.sizeOf(index)) + 1;
        read.bytes.reserve(std::max<std::size_t>(room, 32));
        read.bytes.resize(room);
        requests[batched] = {folder, paths[k].c_str() + nameAt, read.bytes.data(),
                             read.bytes.size()};
        asked[k] = batched++;
    }
    const bool ringRead =
        batched > 0 && reader.batch.read(requests.data(), batched, results.data());
    if (!ringRead && batched > 0) {
        for (std::size_t k = 0; k < count; ++k) {
            if (asked[k] < batched) {
                abandon(std::move(reads[k].bytes));
            }
        }
    }
    reader.batchFolders.keepLast();
    for (std::size_t k = 0; k < count; ++k) {
        Read& read = reads[k];
        const std::uint64_t announced = queue_.sizeOf(read.index);
        if (ringRead && asked[k] < batched && results[asked[k]] >= 0 &&
            static_cast<std::uint64_t>(results[asked[k]]) == announced) {
            read.bytes.resize(static_cast<std::size_t>(announced));
        } else {
            // Unreadable, changed since the walk or not batched: as one file
            // alone, which words the failure and keeps a grown file's rest.
            read = readOne(read.index, reader.folders);
        }
        if (read.error) {
            failed_ = true;  // the send ends at this file
        }
        Slot& slot = slots_[(claim.first + k) % slots_.size()];
        slot.read = std::move(read);
        slot.ready = true;
    }
}

SmallFileReadAhead::Read SmallFileReadAhead::take(std::size_t index) {
    const std::size_t sequence = taken_;
    if (sequence >= order_.size() || order_[sequence] != index) {
        throw std::logic_error("Files read ahead were taken out of order.");
    }
    Slot& slot = slots_[sequence % slots_.size()];
    while (!slot.ready) {
        // Rather than wait, read what comes next: the reader's thread may be
        // busy with this very file, and the one after it is needed soon.
        if (const auto mine = claim(kSenderBatch)) {
            fill(*mine, sender_);
            continue;
        }
        std::unique_lock guard(lock_);
        senderWaiting_ = true;
        changed_.wait(guard, [&] { return slot.ready.load(); });
        senderWaiting_ = false;
    }
    Read read = std::move(slot.read);
    slot.read = Read{};
    slot.ready = false;
    bytesAhead_ -= static_cast<std::size_t>(queue_.sizeOf(index));
    taken_ = sequence + 1;
    if (readerWaiting_ && roomForReader()) {
        { const std::lock_guard guard(lock_); }
        changed_.notify_all();
    }
    if (read.error) {
        std::rethrow_exception(read.error);
    }
    return read;
}

void SmallFileReadAhead::run(const StopToken& stop) {
    while (!stop.stopRequested()) {
        if (const auto mine = claim(smallfiles::kMaxBatch)) {
            fill(*mine, reader_);
            if (senderWaiting_) {
                { const std::lock_guard guard(lock_); }
                changed_.notify_all();
            }
            continue;
        }
        if (exhausted()) {
            return;
        }
        // Full: wait until the sender has taken half, not for every file.
        std::unique_lock guard(lock_);
        readerWaiting_ = true;
        changed_.wait(guard, [&] { return stopping_ || exhausted() || roomForReader(); });
        readerWaiting_ = false;
        if (stopping_) {
            return;
        }
    }
}

SmallFileReadAhead::Read SmallFileReadAhead::readOne(std::size_t index,
                                                     SourceFolderCache& folders) const {
    const std::uint64_t announced = queue_.sizeOf(index);
    Read read;
    read.index = index;
    try {
        auto file = std::make_unique<SourceFile>(folders, queue_.sourcePath(index));
        // Room for one byte more than announced shows a file that grew; a
        // read that brings exactly the announced size is the end: a regular
        // file reads short only there.
        read.bytes.resize(std::min<std::size_t>(chunkBytes_, announced + 1));
        std::size_t held = 0;
        while (held < chunkBytes_) {
            if (held == read.bytes.size()) {
                read.bytes.resize(chunkBytes_);  // it grew since the walk
            }
            const std::size_t n = file->read(read.bytes.data() + held, read.bytes.size() - held);
            if (n == 0) {
                break;
            }
            held += n;
            if (held == announced) {
                break;
            }
        }
        read.bytes.resize(held);
        if (held == chunkBytes_) {
            read.rest = std::move(file);
        }
    } catch (...) {
        read.bytes.clear();
        read.error = std::current_exception();
    }
    return read;
}

}  // namespace tessavox
