#pragma once
// The bytes of a source with their gzip, bzip2 or xz compression taken off by
// libarchive's raw reader, or passed on as they are when none is recognised.
// Decompression runs block by block as the consumer asks for more.
#include "MacCompanion/installer/ArchiveReading.hpp"
#include "MacCompanion/installer/ByteCursor.hpp"

namespace tessavox {

class DecompressedStream final : public ByteSource {
  public:
    explicit DecompressedStream(ByteSource& source) : source_(source) {}

    // Starts reading; false when the compression's header is broken.
    bool open();
    ssize_t next(const void** block) noexcept override;

  private:
    static ssize_t readSource(archive* reader, void* self, const void** block) noexcept;

    ByteSource& source_;
    ArchiveReader reader_;
    std::uint64_t position_ = 0;
};

}  // namespace tessavox
