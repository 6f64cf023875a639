#pragma once
// A stream of bytes that arrives in blocks (an archive entry's data, a
// decompressor's output), and a cursor over it for readers that need exact
// byte counts across block edges. Nothing is buffered beyond one block, so a
// payload of any size streams through in constant memory.
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct archive;

namespace tessavox {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Points `block` at the next bytes and returns their count; 0 at the end,
    // negative on a read error. The block stays valid until the next call.
    virtual ssize_t next(const void** block) noexcept = 0;
};

// The data of the entry `reader` has just returned.
class ArchiveEntrySource final : public ByteSource {
  public:
    explicit ArchiveEntrySource(archive* reader) : reader_(reader) {}
    ssize_t next(const void** block) noexcept override;

  private:
    archive* reader_;
    std::uint64_t position_ = 0;
};

// Reads its source with exact byte counts across block edges; as a source
// itself it hands on the rest of the current block.
class ByteCursor final : public ByteSource {
  public:
    explicit ByteCursor(ByteSource& source) : source_(source) {}

    ssize_t next(const void** block) noexcept override;
    // The unread bytes of the current block (fetching one when none is left);
    // empty at the end of the stream or after a read error.
    std::size_t peek(const unsigned char** bytes) noexcept;
    void consume(std::size_t count) { offset_ += count; }
    // Copies exactly `count` bytes; false when the stream ends or fails first.
    bool read(void* out, std::size_t count);
    // True when the next bytes equal `prefix`; consumes nothing.
    bool startsWith(std::string_view prefix);
    // Passes over `count` bytes; false when the stream ends or fails first.
    bool skip(std::uint64_t count);
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    ByteSource& source_;
    const unsigned char* block_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    // Bytes read ahead across a block edge by startsWith, served first.
    std::string carry_;
    bool failed_ = false;
};

}  // namespace tessavox
