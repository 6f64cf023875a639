#include "receiver/SmallFileWriter.hpp"

#include <system_error>
#include <vector>
#include <utility>

namespace tessavox {

SmallFileWriter::~SmallFileWriter() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SmallFileWriter::add(SmallFileJob job) {
    std::unique_lock guard(lock_);
    if (failure_) {
        return;
    }
    const auto fits = [&] {
        return jobs_.empty() ||
               (jobs_.size() < kMaxQueuedFiles && queuedBytes_ + job.bytes.size() <= kMaxQueuedBytes);
    };
    if (!fits()) {
        // Once full, wait for half the room: one wake-up per many files.
        producerWaiting_ = true;
        changed_.wait(guard, [&] { return fits() && hasHalfRoom(); });
        producerWaiting_ = false;
    }
    queuedBytes_ += job.bytes.size();
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    const bool wake = writerWaiting_;
    guard.unlock();
    if (wake) {
        changed_.notify_all();
    }
}

std::optional<std::string> SmallFileWriter::settle() {
    std::unique_lock guard(lock_);
    producerWaiting_ = true;
    changed_.wait(guard, [&] { return jobs_.empty(); });
    producerWaiting_ = false;
    return failure_;
}

std::optional<std::string> SmallFileWriter::failure() {
    // Asked after every file: no lock until there is something to read.
    if (!failed_.load()) {
        return std::nullopt;
    }
    const std::lock_guard guard(lock_);
    return failure_;
}

void SmallFileWriter::run() {
    std::vector<SmallFileJob*> batch;
    batch.reserve(kMaxQueuedFiles);
    std::unique_lock guard(lock_);
    for (;;) {
        writerWaiting_ = true;
        changed_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
        writerWaiting_ = false;
        if (jobs_.empty()) {
            return;
        }
        // Everything queued so far is written in one go, with the lock taken
        // once: the jobs stay in place while more are added behind them.
        batch.clear();
        for (SmallFileJob& job : jobs_) {
            batch.push_back(&job);
        }
        guard.unlock();
        std::size_t bytes = 0;
        for (SmallFileJob* job : batch) {
            if (!failed_.load()) {
                write(*job);
            }
            bytes += job->bytes.size();
        }
        guard.lock();
        queuedBytes_ -= bytes;
        jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        if (producerWaiting_) {
            changed_.notify_all();
        }
    }
}

void SmallFileWriter::write(SmallFileJob& job) {
    std::optional<std::string> ending;
    try {
        PartialFile file = job.tree->beginWholeFile(job.path);
        try {
            file.write(job.bytes);
        } catch (const std::system_error& error) {
            ending = writeFailure(job.name, error);
        }
        if (!ending) {
            file.commit(job.mtime);
            ++filesWritten_;
        }
    } catch (const std::system_error& error) {
        if (isStorageExhausted(error)) {
            ending = writeFailure(job.name, error);
        } else {
            warnings_.add(entryFailureWarning(job.name, error));
        }
    }
    if (ending) {
        const std::lock_guard guard(lock_);
        failure_ = std::move(ending);
        failed_ = true;
    }
}

}  // namespace tessavox
