#include "MacCompanion/transfer/ReadAhead.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tessavox {

SmallFileReadAhead::SmallFileReadAhead(const std::vector<QueuedFile>& queue,
                                       std::size_t chunkBytes)
    : queue_(queue),
      chunkBytes_(chunkBytes),
      thread_([this](const StopToken& stop) { run(stop); }) {}

SmallFileReadAhead::~SmallFileReadAhead() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.requestStop();
    thread_.join();
}

SmallFileReadAhead::Read SmallFileReadAhead::take(std::size_t index) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !ready_.empty(); });
    Read read = std::move(ready_.front());
    ready_.pop_front();
    readyBytes_ -= read.bytes.size();
    guard.unlock();
    changed_.notify_all();
    if (read.index != index) {
        throw std::logic_error("Files read ahead were taken out of order.");
    }
    if (read.error) {
        std::rethrow_exception(read.error);
    }
    return read;
}

void SmallFileReadAhead::run(const StopToken& stop) {
    for (std::size_t index = 0; index < queue_.size(); ++index) {
        if (!handles(queue_[index], chunkBytes_)) {
            continue;
        }
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] {
                return stopping_ ||
                       (ready_.size() < kMaxFilesAhead && readyBytes_ < kMaxBytesAhead);
            });
            if (stopping_ || stop.stopRequested()) {
                return;
            }
        }
        Read read = readOne(index);
        const bool failed = read.error != nullptr;
        {
            const std::lock_guard guard(lock_);
            readyBytes_ += read.bytes.size();
            ready_.push_back(std::move(read));
        }
        changed_.notify_all();
        if (failed) {
            return;  // the send ends at this file
        }
    }
}

SmallFileReadAhead::Read SmallFileReadAhead::readOne(std::size_t index) {
    const QueuedFile& entry = queue_[index];
    Read read;
    read.index = index;
    try {
        auto file = std::make_unique<SourceFile>(folders_, entry.sourceURL);
        // Room for one byte more than announced shows a file that grew; a
        // read that brings exactly the announced size is the end: a regular
        // file reads short only there.
        read.bytes.resize(std::min<std::size_t>(chunkBytes_, entry.size + 1));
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
            if (held == entry.size) {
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
