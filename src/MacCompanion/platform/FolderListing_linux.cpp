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
class StatRing {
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
    StatRing(const StatRing&) = delete;
    StatRing& operator=(const StatRing&) = delete;
    ~StatRing() {
        if (sqes_ != nullptr) {
            ::munmap(sqes_, sqesBytes_);
        }
        if (cqMap_ != nullptr && cqMap_ != sqMap_) {
            ::munmap(cqMap_, cqBytes_);
        }
        if (sqMap_ != nullptr) {
            ::munmap(sqMap_, sqBytes_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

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
    bool open() {
        io_uring_params params{};
        fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, kRingEntries, &params));
        if (fd_ < 0) {
            return false;
        }
        if (params.sq_entries < kRingEntries) {
            return false;
        }
        sqBytes_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        cqBytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
        if (single) {
            sqBytes_ = cqBytes_ = std::max(sqBytes_, cqBytes_);
        }
        sqMap_ = map(sqBytes_, IORING_OFF_SQ_RING);
        if (sqMap_ == nullptr) {
            return false;
        }
        cqMap_ = single ? sqMap_ : map(cqBytes_, IORING_OFF_CQ_RING);
        if (cqMap_ == nullptr) {
            return false;
        }
        sqesBytes_ = params.sq_entries * sizeof(io_uring_sqe);
        sqes_ = static_cast<io_uring_sqe*>(map(sqesBytes_, IORING_OFF_SQES));
        if (sqes_ == nullptr) {
            return false;
        }
        auto* sq = static_cast<char*>(sqMap_);
        auto* cq = static_cast<char*>(cqMap_);
        sqTail_ = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
        sqMask_ = reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
        sqArray_ = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
        cqHead_ = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
        cqTail_ = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
        cqMask_ = reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
        return true;
    }

    void* map(std::size_t bytes, off_t offset) const {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
        return p == MAP_FAILED ? nullptr : p;
    }

    int fd_ = -1;
    bool broken_ = false;
    void* sqMap_ = nullptr;
    void* cqMap_ = nullptr;
    std::size_t sqBytes_ = 0;
    std::size_t cqBytes_ = 0;
    io_uring_sqe* sqes_ = nullptr;
    std::size_t sqesBytes_ = 0;
    unsigned* sqTail_ = nullptr;
    unsigned* sqMask_ = nullptr;
    unsigned* sqArray_ = nullptr;
    unsigned* cqHead_ = nullptr;
    unsigned* cqTail_ = nullptr;
    unsigned* cqMask_ = nullptr;
    io_uring_cqe* cqes_ = nullptr;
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
