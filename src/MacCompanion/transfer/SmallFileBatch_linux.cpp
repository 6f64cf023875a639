// Linux: each file is an open, a read and a close linked in io_uring, on a
// descriptor of the ring's own table, so a batch of files costs one system
// call. Cached folders and pages are served within that call.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "MacCompanion/platform/IoUringRing_linux.hpp"
#include "MacCompanion/transfer/SmallFileBatch.hpp"

namespace tessavox::smallfiles {
namespace {

constexpr unsigned kRingEntries = 128;  // three requests a file
static_assert(kMaxBatch * 3 <= kRingEntries);

// Set once a ring could not be made (no io_uring, too old a kernel for the
// ring's own descriptors, or forbidden here): the process stops trying.
std::atomic<bool> ringsUnavailable{false};

// user_data: the file's place times four plus the step.
enum Step : std::uint64_t { kOpen = 0, kRead = 1, kClose = 2 };

}  // namespace

struct BatchReader::Ring : uring::MappedRing {
    Ring() = default;

    bool read(const Request* requests, std::size_t count, long* results) {
        const unsigned mask = *sqMask_;
        unsigned tail = *sqTail_;
        auto next = [&]() -> io_uring_sqe& {
            const unsigned slot = tail++ & mask;
            sqArray_[slot] = slot;
            io_uring_sqe& sqe = sqes_[slot];
            std::memset(&sqe, 0, sizeof sqe);
            return sqe;
        };
        for (std::size_t k = 0; k < count; ++k) {
            const Request& r = requests[k];
            // Hard links: the close runs even when the open or the read failed.
            io_uring_sqe& open = next();
            open.opcode = IORING_OP_OPENAT;
            open.fd = r.folderFd;
            open.addr = reinterpret_cast<std::uint64_t>(r.name);
            // A descriptor of the ring's own table is never inherited; the
            // kernel refuses O_CLOEXEC for one.
            open.open_flags = O_RDONLY;
            open.file_index = static_cast<std::uint32_t>(k) + 1;
            open.flags = IOSQE_IO_HARDLINK;
            open.user_data = k * 4 + kOpen;
            io_uring_sqe& read = next();
            read.opcode = IORING_OP_READ;
            read.fd = static_cast<int>(k);
            read.addr = reinterpret_cast<std::uint64_t>(r.into);
            read.len = static_cast<std::uint32_t>(r.capacity);
            read.off = 0;
            read.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
            read.user_data = k * 4 + kRead;
            io_uring_sqe& close = next();
            close.opcode = IORING_OP_CLOSE;
            close.file_index = static_cast<std::uint32_t>(k) + 1;
            close.user_data = k * 4 + kClose;
            results[k] = 0;
        }
        __atomic_store_n(sqTail_, tail, __ATOMIC_RELEASE);

        const std::size_t expected = count * 3;
        std::size_t toSubmit = expected;
        std::size_t completed = 0;
        while (completed < expected) {
            const long entered =
                ::syscall(__NR_io_uring_enter, fd_, static_cast<unsigned>(toSubmit),
                          static_cast<unsigned>(expected - completed), IORING_ENTER_GETEVENTS,
                          nullptr, 0);
            if (entered < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EBUSY) {
                    continue;
                }
                broken_ = true;
                return false;
            }
            toSubmit -= std::min<std::size_t>(toSubmit, static_cast<std::size_t>(entered));
            unsigned head = *cqHead_;
            const unsigned ready = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
            for (; head != ready; ++head) {
                const io_uring_cqe& cqe = cqes_[head & *cqMask_];
                const std::size_t k = cqe.user_data / 4;
                const std::uint64_t step = cqe.user_data % 4;
                if (k < count) {
                    // The first failure of a file is its result; a successful
                    // read gives the count.
                    if (step == kOpen && cqe.res < 0) {
                        results[k] = cqe.res;
                    } else if (step == kRead && results[k] >= 0) {
                        results[k] = cqe.res;
                    }
                }
                ++completed;
            }
            __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
        }
        return true;
    }

    bool open() {
        if (!mapRing(kRingEntries)) {
            return false;
        }
        // An empty table of the ring's own descriptors, one per file of a batch.
        io_uring_rsrc_register table{};
        table.nr = kMaxBatch;
        table.flags = IORING_RSRC_REGISTER_SPARSE;
        if (::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_FILES2, &table,
                      sizeof table) < 0) {
            return false;
        }
        return true;
    }

    bool broken_ = false;  // never used again: requests may be in flight
};

BatchReader::BatchReader() = default;
BatchReader::~BatchReader() = default;

bool BatchReader::read(const Request* requests, std::size_t count, long* results) {
    if (count == 0 || count > kMaxBatch) {
        return false;
    }
    if (!tried_) {
        tried_ = true;
        if (!ringsUnavailable.load(std::memory_order_relaxed)) {
            auto made = std::make_unique<Ring>();
            if (made->open()) {
                ring_ = std::move(made);
            } else {
                ringsUnavailable.store(true, std::memory_order_relaxed);
            }
        }
    }
    if (ring_ == nullptr || ring_->broken_) {
        return false;
    }
    return ring_->read(requests, count, results);
}

}  // namespace tessavox::smallfiles
