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
    : chunkBytes_(chunkBytes), slots_(kMaxFilesAhead), entries_(queue) {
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

bool SmallFileReadAhead::holdNext() {
    while (entries_.next(entry_)) {
        if (handles(entry_, chunkBytes_)) {
            held_ = Claimed{entries_.position(), entry_.size, entry_.sourceURL};
            return true;
        }
    }
    return false;
}

std::optional<std::size_t> SmallFileReadAhead::claim(std::size_t most, Reader& reader) {
    const std::lock_guard guard(claimLock_);
    if (allClaimed_ || failed_) {
        return std::nullopt;
    }
    const std::size_t first = nextClaim_;
    const std::size_t limit = std::min(taken_.load() + kMaxFilesAhead, first + most);
    const std::size_t ahead = bytesAhead_;
    std::size_t bytes = 0;
    reader.claimed.clear();
    try {
        // Bytes are counted as announced when claimed, so a run stays within
        // the bound.
        while (first + reader.claimed.size() < limit) {
            if (!held_ && !holdNext()) {
                allClaimed_ = true;
                break;
            }
            if (ahead + bytes + held_->size > kMaxBytesAhead &&
                (!reader.claimed.empty() || ahead >= kMaxBytesAhead)) {
                break;
            }
            bytes += static_cast<std::size_t>(held_->size);
            reader.claimed.push_back(std::move(*held_));
            held_.reset();
        }
    } catch (...) {
        // What was claimed is still read; the sender fails after it.
        listError_ = std::current_exception();
        failed_ = true;
    }
    if (reader.claimed.empty()) {
        return std::nullopt;
    }
    nextClaim_ = first + reader.claimed.size();
    bytesAhead_ += bytes;
    return first;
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

void SmallFileReadAhead::fill(std::size_t first, Reader& reader) {
    const std::size_t count = reader.claimed.size();
    std::array<Read, smallfiles::kMaxBatch> reads;
    std::array<smallfiles::Request, smallfiles::kMaxBatch> requests;
    std::array<std::size_t, smallfiles::kMaxBatch> asked{};  // read k is requests[asked[k]]
    std::array<long, smallfiles::kMaxBatch> results{};
    std::size_t batched = 0;
    const bool batching = count <= smallfiles::kMaxBatch;
    for (std::size_t k = 0; batching && k < count; ++k) {
        const Claimed& file = reader.claimed[k];
        asked[k] = smallfiles::kMaxBatch;
        std::size_t nameAt = 0;
        const int folder = reader.batchFolders.folderOf(file.path, nameAt);
        if (folder < 0) {
            continue;  // read alone below, which says why it fails
        }
        // Room for one byte more than announced shows a file that grew. Never
        // held inside the string itself: the buffer must stay where it is
        // whatever happens to the string (see abandon).
        const auto room = static_cast<std::size_t>(file.size) + 1;
        Read& read = reads[k];
        read.bytes.reserve(std::max<std::size_t>(room, 32));
        read.bytes.resize(room);
        requests[batched] = {folder, file.path.c_str() + nameAt, read.bytes.data(),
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
        const Claimed& file = reader.claimed[k];
        Read read;
        if (ringRead && asked[k] < batched && results[asked[k]] >= 0 &&
            static_cast<std::uint64_t>(results[asked[k]]) == file.size) {
            read = std::move(reads[k]);
            read.index = file.index;
            read.bytes.resize(static_cast<std::size_t>(file.size));
        } else {
            // Unreadable, changed since the walk or not batched: as one file
            // alone, which words the failure and keeps a grown file's rest.
            read = readOne(file, reader.folders);
        }
        if (read.error) {
            failed_ = true;  // the send ends at this file
        }
        Slot& slot = slots_[(first + k) % slots_.size()];
        slot.announced = file.size;
        slot.read = std::move(read);
        slot.ready = true;
    }
}

SmallFileReadAhead::Read SmallFileReadAhead::take(std::size_t index) {
    const std::size_t sequence = taken_;
    Slot& slot = slots_[sequence % slots_.size()];
    while (!slot.ready) {
        // Rather than wait, read what comes next: the reader's thread may be
        // busy with this very file, and the one after it is needed soon.
        if (const auto mine = claim(kSenderBatch, sender_)) {
            fill(*mine, sender_);
            continue;
        }
        std::unique_lock guard(lock_);
        if (sequence >= nextClaim_ && exhausted()) {
            break;  // never claimed, and never will be
        }
        senderWaiting_ = true;
        changed_.wait(guard, [&] {
            return slot.ready.load() || (sequence >= nextClaim_ && exhausted());
        });
        senderWaiting_ = false;
    }
    if (!slot.ready) {
        const std::lock_guard guard(claimLock_);
        if (listError_) {
            std::rethrow_exception(listError_);
        }
        throw std::logic_error("Files read ahead were taken out of order.");
    }
    if (slot.read.index != index) {
        throw std::logic_error("Files read ahead were taken out of order.");
    }
    Read read = std::move(slot.read);
    slot.read = Read{};
    slot.ready = false;
    bytesAhead_ -= static_cast<std::size_t>(slot.announced);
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
        if (const auto mine = claim(smallfiles::kMaxBatch, reader_)) {
            fill(*mine, reader_);
            if (senderWaiting_) {
                { const std::lock_guard guard(lock_); }
                changed_.notify_all();
            }
            continue;
        }
        if (exhausted()) {
            // A sender waiting for a place nobody will read learns it now.
            { const std::lock_guard guard(lock_); }
            changed_.notify_all();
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

SmallFileReadAhead::Read SmallFileReadAhead::readOne(const Claimed& claimed,
                                                     SourceFolderCache& folders) const {
    const std::uint64_t announced = claimed.size;
    Read read;
    read.index = claimed.index;
    try {
        auto file = std::make_unique<SourceFile>(folders, claimed.path);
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
