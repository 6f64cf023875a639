/*
 * Creates an io_uring instance, maps its two rings and its request array into memory, and releases
 * all of it on destruction. A derived class calls mapRing once and, only if that returns true,
 * works through the protected pointers, which stay valid as long as the object lives.
 */
#pragma once
// The mapping of one io_uring instance, shared by the rings that batch system
// calls (attribute reads, small-file reads): set up, mapped and given back in
// one place; each user fills requests and reads completions itself.
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace tessavox::uring {

// Usable only as a base class. Copying is deleted because two owners would unmap the same memory
// and close the same descriptor twice.
class MappedRing {
  public:
    MappedRing(const MappedRing&) = delete;
    MappedRing& operator=(const MappedRing&) = delete;

  protected:
    MappedRing() = default;
    // Also cleans up after a mapRing that failed halfway, so each resource is tested by itself.
    // With a shared mapping cqMap_ equals sqMap_ and must be unmapped just once.
    ~MappedRing() {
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

    // false when no ring of at least `entries` requests can be had here.
    bool mapRing(unsigned entries) {
        io_uring_params params{};
        fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, entries, &params));
        if (fd_ < 0 || params.sq_entries < entries) {
            return false;
        }
        // Each length is the offset of the ring's trailing array plus that array's size.
        sqBytes_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        cqBytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
        if (single) {
            // One mapping serves both rings here, so it has to cover the longer of the two.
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
        // The kernel reports where each field lies. Heads and tails are shared with it, so users
        // need acquire and release ordering when they read or advance them.
        sqTail_ = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
        sqMask_ = reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
        sqArray_ = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
        cqHead_ = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
        cqTail_ = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
        cqMask_ = reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
        return true;
    }

    int fd_ = -1;
    io_uring_sqe* sqes_ = nullptr;
    unsigned* sqTail_ = nullptr;
    unsigned* sqMask_ = nullptr;
    unsigned* sqArray_ = nullptr;
    unsigned* cqHead_ = nullptr;
    unsigned* cqTail_ = nullptr;
    unsigned* cqMask_ = nullptr;
    io_uring_cqe* cqes_ = nullptr;

  private:
    void* map(std::size_t bytes, off_t offset) const {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
        // Turns MAP_FAILED into null, the one "not mapped" value that mapRing and the destructor
        // test for.
        return p == MAP_FAILED ? nullptr : p;
    }

    void* sqMap_ = nullptr;
    void* cqMap_ = nullptr;
    std::size_t sqBytes_ = 0;
    std::size_t cqBytes_ = 0;
    std::size_t sqesBytes_ = 0;
};

}  // namespace tessavox::uring
