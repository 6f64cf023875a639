#include "MacCompanion/installer/DecompressedStream.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace tessavox {

bool DecompressedStream::open() {
    reader_.reset(archive_read_new());
    if (!reader_) {
        return false;
    }
    archive_read_support_format_raw(reader_.get());
    archive_read_support_filter_gzip(reader_.get());
    archive_read_support_filter_bzip2(reader_.get());
    archive_read_support_filter_xz(reader_.get());
    archive_entry* entry = nullptr;
    return archive_read_open(reader_.get(), this, nullptr, &DecompressedStream::readSource,
                             nullptr) == ARCHIVE_OK &&
           archive_read_next_header(reader_.get(), &entry) == ARCHIVE_OK;
}

ssize_t DecompressedStream::next(const void** block) noexcept {
    if (!reader_) {
        return -1;
    }
    for (int emptyBlocks = 0; emptyBlocks <= kMaxEmptyDataBlocks; ++emptyBlocks) {
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader_.get(), block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return 0;
        }
        if (status != ARCHIVE_OK || offset < 0 || static_cast<std::uint64_t>(offset) != position_) {
            return -1;
        }
        position_ += size;
        if (size > 0) {
            return static_cast<ssize_t>(size);
        }
    }
    return -1;
}

ssize_t DecompressedStream::readSource(archive* /*reader*/, void* self,
                                       const void** block) noexcept {
    return static_cast<DecompressedStream*>(self)->source_.next(block);
}

}  // namespace tessavox
