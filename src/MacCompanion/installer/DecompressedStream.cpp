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
    return nextContiguousDataBlock(reader_.get(), position_, block);
}

ssize_t DecompressedStream::readSource(archive* /*reader*/, void* self,
                                       const void** block) noexcept {
    return static_cast<DecompressedStream*>(self)->source_.next(block);
}

}  // namespace tessavox
