// Linux: the listing straight from getdents64 (no DIR stream, no descriptor
// flags calls), and attributes in batches through io_uring's statx: one
// system call for up to a ring's worth of names instead of one call each.
#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "MacCompanion/platform/FolderListing.hpp"
#include "MacCompanion/platform/IoUringRing_linux.hpp"

namespace tessavox::folders {
namespace {

// Fewer names than this are cheaper to ask one by one than through the ring.
constexpr std::size_t kSmallestBatch = 4;
constexpr unsigned kRingEntries = 256;

// Set once a ring could not be made (no io_uring, or forbidden here): the
// process stops trying.
std::atomic<bool> ringsUnavailable{false};

// One submission ring per thread, kept for the thread's life. Its statx
// buffers belong to it, so a request the kernel still holds can never write
// into memory that was given back.
class StatRing : uring::MappedRing {
  public:
    static StatRing* forThisThread() {
        thread_local std::unique_ptr<StatRing> ring;
        thread_local bool tried = false;
        if (!tried && !ringsUnavailable.load(std::memory_order_relaxed)) {
            tried = true;
            auto made = std::make_unique<StatRing>();
            if (made->open()) {
                ring = std::move(made);
            } else {
                ringsUnavailable.store(true, std::memory_order_relaxed);
            }
        }
        if (ring && ring->broken_) {
            // In-flight requests may still reference its buffers: keep them.
            (void)ring.release();
        }
        return ring.get();
    }

    StatRing() = default;

    // Fills `out[first, first + count)`; false when the ring failed, and the
    // caller then asks one by one (the ring is not used again).
    bool stat(const NameAt* names, std::size_t count, EntryAttributes* out) {
        const unsigned mask = *sqMask_;
        unsigned tail = *sqTail_;
        for (std::size_t k = 0; k < count; ++k) {
            const unsigned slot = (tail + static_cast<unsigned>(k)) & mask;
            io_uring_sqe& sqe = sqes_[slot];
            std::memset(&sqe, 0, sizeof sqe);
            sqe.opcode = IORING_OP_STATX;
            sqe.fd = names[k].dirFd;
            sqe.addr = reinterpret_cast<std::uint64_t>(names[k].name);
            sqe.len = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;
            sqe.off = reinterpret_cast<std::uint64_t>(&results_[k]);
            sqe.statx_flags = AT_SYMLINK_NOFOLLOW;
            sqe.user_data = k;
            sqArray_[slot] = slot;
        }
        tail += static_cast<unsigned>(count);
        __atomic_store_n(sqTail_, tail, __ATOMIC_RELEASE);

        std::size_t toSubmit = count;
        std::size_t completed = 0;
        while (completed < count) {
            const long entered = ::syscall(__NR_io_uring_enter, fd_, static_cast<unsigned>(toSubmit),
                                           1u, IORING_ENTER_GETEVENTS, nullptr, 0);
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
                const std::size_t k = cqe.user_data;
                if (k < count) {
                    EntryAttributes& a = out[k];
                    a = EntryAttributes{};
                    const struct statx& sx = results_[k];
                    if (cqe.res == 0 && (sx.stx_mask & STATX_TYPE) != 0) {
                        a.read = true;
                        a.mode = sx.stx_mode;
                        a.size = static_cast<std::int64_t>(sx.stx_size) > 0 ? sx.stx_size : 0;
                        a.mtime = {static_cast<time_t>(sx.stx_mtime.tv_sec),
                                   static_cast<long>(sx.stx_mtime.tv_nsec)};
                    }
                }
                ++completed;
            }
            __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
        }
        return true;
    }

    static constexpr std::size_t capacity() { return kRingEntries; }

  private:
    bool open() { return mapRing(kRingEntries); }

    bool broken_ = false;
    std::array<struct statx, kRingEntries> results_{};
};

}  // namespace

bool readFolder(int dirFd, std::vector<FolderEntry>& out) {
    alignas(8) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = ::getdents64(dirFd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") {
                out.push_back({std::string(name), kindOfDirent(e->d_type)});
            }
        }
    }
}

void readAttributes(const std::vector<NameAt>& names, std::vector<EntryAttributes>& out) {
    out.assign(names.size(), EntryAttributes{});
    StatRing* ring = names.size() < kSmallestBatch ? nullptr : StatRing::forThisThread();
    if (ring == nullptr) {
        readAttributesOneByOne(names.data(), names.size(), out.data());
        return;
    }
    for (std::size_t first = 0; first < names.size(); first += StatRing::capacity()) {
        const std::size_t count = std::min(StatRing::capacity(), names.size() - first);
        if (!ring->stat(names.data() + first, count, out.data() + first)) {
            readAttributesOneByOne(names.data() + first, names.size() - first, out.data() + first);
            return;
        }
    }
}

void readAttributes(int dirFd, const std::vector<const char*>& names,
                    std::vector<EntryAttributes>& out) {
    thread_local std::vector<NameAt> at;
    at.clear();
    for (const char* name : names) {
        at.push_back({dirFd, name});
    }
    readAttributes(at, out);
}

}  // namespace tessavox::folders
