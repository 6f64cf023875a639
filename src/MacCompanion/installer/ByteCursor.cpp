#include "MacCompanion/installer/ByteCursor.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "MacCompanion/installer/ArchiveReading.hpp"

namespace tessavox {

ssize_t ArchiveEntrySource::next(const void** block) noexcept {
    return nextContiguousDataBlock(reader_, position_, block);
}

ssize_t ByteCursor::next(const void** block) noexcept {
    const unsigned char* bytes = nullptr;
    const std::size_t n = peek(&bytes);
    if (n == 0) {
        return failed_ ? -1 : 0;
    }
    consume(n);
    *block = bytes;
    return static_cast<ssize_t>(n);
}

std::size_t ByteCursor::peek(const unsigned char** bytes) noexcept {
    while (offset_ >= size_) {
        if (failed_) {
            *bytes = nullptr;
            return 0;
        }
        carry_.clear();
        offset_ = 0;
        const void* block = nullptr;
        const ssize_t n = source_.next(&block);
        if (n <= 0) {
            failed_ = n < 0;
            block_ = nullptr;
            size_ = 0;
            *bytes = nullptr;
            return 0;
        }
        block_ = static_cast<const unsigned char*>(block);
        size_ = static_cast<std::size_t>(n);
    }
    *bytes = block_ + offset_;
    return size_ - offset_;
}

bool ByteCursor::read(void* out, std::size_t count) {
    auto* target = static_cast<unsigned char*>(out);
    while (count > 0) {
        const unsigned char* bytes = nullptr;
        const std::size_t n = std::min(peek(&bytes), count);
        if (n == 0) {
            return false;
        }
        std::memcpy(target, bytes, n);
        consume(n);
        target += n;
        count -= n;
    }
    return true;
}

bool ByteCursor::skip(std::uint64_t count) {
    while (count > 0) {
        const unsigned char* bytes = nullptr;
        const std::size_t available = peek(&bytes);
        if (available == 0) {
            return false;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, count));
        consume(n);
        count -= n;
    }
    return true;
}

bool ByteCursor::startsWith(std::string_view prefix) {
    const unsigned char* bytes = nullptr;
    std::size_t available = peek(&bytes);
    if (available < prefix.size() && available > 0) {
        // The prefix spans blocks: gather it (and the rest of those blocks)
        // into carry_, which then stands in as the current block.
        std::string gathered(reinterpret_cast<const char*>(bytes), available);
        consume(available);
        while (gathered.size() < prefix.size()) {
            available = peek(&bytes);
            if (available == 0) {
                break;
            }
            gathered.append(reinterpret_cast<const char*>(bytes), available);
            consume(available);
        }
        carry_ = std::move(gathered);
        block_ = reinterpret_cast<const unsigned char*>(carry_.data());
        size_ = carry_.size();
        offset_ = 0;
        bytes = block_;
        available = size_;
    }
    return available >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

}  // namespace tessavox
