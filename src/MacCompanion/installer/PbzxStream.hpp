#pragma once
// The pbzx framing of newer package payloads, decoded as a stream:
//   "pbzx", a big-endian 64-bit flags word, then chunks of
//   (64-bit uncompressed size, 64-bit stored size, stored bytes).
// Stored bytes are an xz stream, or the data itself when both sizes are
// equal. Another chunk follows while the previous flags or uncompressed-size
// word has bit 0x1000000 set (a full 16 MiB chunk). The decoded bytes are a
// cpio archive. One chunk at a time is decompressed straight from the
// package, so memory stays bounded whatever the payload's size.
#include <cstdint>
#include <memory>

#include "MacCompanion/installer/ArchiveReading.hpp"
#include "MacCompanion/installer/ByteCursor.hpp"

namespace tessavox {

// Chunk sizes come from the download: anything above this is refused before
// any work is done for it. Packaging tools write 16 MiB chunks at most.
inline constexpr std::uint64_t kPbzxMaxChunkSize = 16ULL << 20;

class PbzxStream final : public ByteSource {
  public:
    // `input` is positioned at the "pbzx" magic.
    explicit PbzxStream(ByteCursor& input) : input_(input) {}
    ssize_t next(const void** block) noexcept override;

    // True once the framing was found broken (bad magic, sizes, xz data, or a
    // chunk that decodes to another size than it declares).
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    enum class Chunk { none, stored, compressed };

    ssize_t fail();
    bool beginChunk();
    ssize_t nextStored(const void** block);
    ssize_t nextCompressed(const void** block);
    static ssize_t readCompressed(archive* reader, void* self, const void** block) noexcept;

    ByteCursor& input_;
    bool started_ = false;
    bool failed_ = false;
    std::uint64_t flags_ = 0;
    Chunk chunk_ = Chunk::none;
    std::uint64_t storedLeft_ = 0;
    std::uint64_t declaredSize_ = 0;
    std::uint64_t decodedSize_ = 0;
    ArchiveReader xz_;
};

}  // namespace tessavox
