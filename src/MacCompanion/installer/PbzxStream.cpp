#include "MacCompanion/installer/PbzxStream.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>

namespace tessavox {

namespace {

constexpr std::uint64_t kMoreChunksFlag = 0x1000000;
constexpr std::size_t kHeaderSize = 12;  // "pbzx" and the flags word
constexpr std::size_t kChunkHeaderSize = 16;

std::uint64_t bigEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

}  // namespace

ssize_t PbzxStream::fail() {
    failed_ = true;
    chunk_ = Chunk::none;
    xz_.reset();
    return -1;
}

ssize_t PbzxStream::next(const void** block) noexcept {
    try {
        if (failed_) {
            return -1;
        }
        if (!started_) {
            unsigned char header[kHeaderSize];
            if (!input_.read(header, sizeof header) || std::memcmp(header, "pbzx", 4) != 0) {
                return fail();
            }
            flags_ = bigEndian64(header + 4);
            started_ = true;
        }
        for (;;) {
            ssize_t n = 0;
            switch (chunk_) {
                case Chunk::stored:
                    n = nextStored(block);
                    break;
                case Chunk::compressed:
                    n = nextCompressed(block);
                    break;
                case Chunk::none:
                    if ((flags_ & kMoreChunksFlag) == 0) {
                        return 0;
                    }
                    if (!beginChunk()) {
                        return fail();
                    }
                    continue;
            }
            // Zero: the chunk is done, go on with the next one.
            if (n != 0) {
                return n;
            }
        }
    } catch (...) {
        return fail();
    }
}

bool PbzxStream::beginChunk() {
    unsigned char header[kChunkHeaderSize];
    if (!input_.read(header, sizeof header)) {
        return false;
    }
    declaredSize_ = bigEndian64(header);
    const std::uint64_t storedSize = bigEndian64(header + 8);
    if (declaredSize_ > kPbzxMaxChunkSize || storedSize > kPbzxMaxChunkSize) {
        return false;
    }
    flags_ = declaredSize_;
    decodedSize_ = 0;
    storedLeft_ = storedSize;
    if (storedSize == declaredSize_) {
        chunk_ = Chunk::stored;
        return true;
    }
    // The chunk's xz stream is read by libarchive itself, pulling the stored
    // bytes straight from the package through readCompressed.
    xz_.reset(archive_read_new());
    if (!xz_ || archive_read_support_filter_xz(xz_.get()) != ARCHIVE_OK ||
        archive_read_support_format_raw(xz_.get()) != ARCHIVE_OK) {
        return false;
    }
    chunk_ = Chunk::compressed;
    archive_entry* entry = nullptr;
    return archive_read_open(xz_.get(), this, nullptr, &PbzxStream::readCompressed, nullptr) ==
               ARCHIVE_OK &&
           archive_filter_code(xz_.get(), 0) == ARCHIVE_FILTER_XZ &&
           archive_read_next_header(xz_.get(), &entry) == ARCHIVE_OK;
}

ssize_t PbzxStream::nextStored(const void** block) {
    if (storedLeft_ == 0) {
        chunk_ = Chunk::none;
        return 0;
    }
    const unsigned char* bytes = nullptr;
    const std::size_t available = input_.peek(&bytes);
    if (available == 0) {
        return fail();
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, storedLeft_));
    input_.consume(n);
    storedLeft_ -= n;
    *block = bytes;
    return static_cast<ssize_t>(n);
}

ssize_t PbzxStream::nextCompressed(const void** block) {
    for (int emptyBlocks = 0; emptyBlocks <= kMaxEmptyDataBlocks; ++emptyBlocks) {
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(xz_.get(), block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            // A chunk that decodes to less than it declares is as broken as
            // one that decodes to more.
            if (decodedSize_ != declaredSize_ || !input_.skip(storedLeft_)) {
                return fail();
            }
            xz_.reset();
            storedLeft_ = 0;
            chunk_ = Chunk::none;
            return 0;
        }
        if (status != ARCHIVE_OK || size > declaredSize_ - decodedSize_) {
            return fail();
        }
        decodedSize_ += size;
        if (size > 0) {
            return static_cast<ssize_t>(size);
        }
    }
    return fail();
}

ssize_t PbzxStream::readCompressed(archive* /*reader*/, void* self, const void** block) noexcept {
    auto& stream = *static_cast<PbzxStream*>(self);
    if (stream.storedLeft_ == 0) {
        return 0;
    }
    const unsigned char* bytes = nullptr;
    const std::size_t available = stream.input_.peek(&bytes);
    if (available == 0) {
        // A package cut short inside a chunk: the xz decoder reports the truncation.
        return stream.input_.failed() ? -1 : 0;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, stream.storedLeft_));
    stream.input_.consume(n);
    stream.storedLeft_ -= n;
    *block = bytes;
    return static_cast<ssize_t>(n);
}

}  // namespace tessavox
