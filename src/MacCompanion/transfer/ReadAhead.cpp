#include "MacCompanion/transfer/ReadAhead.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tessavox {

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

std::optional<std::size_t> SmallFileReadAhead::claim() {
    std::size_t s = nextClaim_.load();
    for (;;) {
        if (s >= order_.size() || failed_ || s >= taken_ + kMaxFilesAhead ||
            bytesAhead_ >= kMaxBytesAhead) {
            return std::nullopt;
        }
        if (nextClaim_.compare_exchange_weak(s, s + 1)) {
            return s;
        }
    }
}

bool SmallFileReadAhead::exhausted() const {
    return nextClaim_ >= order_.size() || failed_;
}

void SmallFileReadAhead::fill(std::size_t sequence, SourceFolderCache& folders) {
    Read read = readOne(order_[sequence], folders);
    bytesAhead_ += read.bytes.size();
    if (read.error) {
        failed_ = true;  // the send ends at this file
    }
    Slot& slot = slots_[sequence % slots_.size()];
    slot.read = std::move(read);
    slot.ready = true;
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
        if (const auto mine = claim()) {
            fill(*mine, senderFolders_);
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
    bytesAhead_ -= read.bytes.size();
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
        if (const auto mine = claim()) {
            fill(*mine, readerFolders_);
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
