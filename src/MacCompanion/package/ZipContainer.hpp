#pragma once
// The ZIP container of the .tessavox package, written from entries whose data
// was compressed elsewhere (the export deflates on several threads, and no
// maintained library takes pre-compressed entries). Format facts follow the
// ZIP application note (APPNOTE.TXT 6.3): local headers carry the CRC and the
// sizes (patched in place once an entry's data is written, so no data
// descriptors are needed and streaming readers work), then the central
// directory, with Zip64 records wherever a size, an offset or the entry count
// needs them. Names are UTF-8; Unix modes and modification times are kept.
//
// Not thread-safe: one thread writes one container.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/package/ScratchFile.hpp"

namespace tessavox {

enum class ZipEntryKind { file, folder, link };

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflated = 8;

struct ZipEntryHeader {
    ZipEntryKind kind = ZipEntryKind::file;
    std::string name;           // "/"-separated, no trailing "/" (added for folders)
    std::uint32_t permissions;  // the low 12 mode bits
    std::int64_t mtime = 0;     // seconds since 1970-01-01 UTC
    std::uint16_t method = kZipMethodStored;
    std::uint64_t uncompressedSize = 0;
    // Sizes in a Zip64 field of the local header; needed when either size may
    // reach 4 GiB, which must be known before the data is written.
    bool zip64 = false;
};

class ZipContainerWriter {
  public:
    // Writes to `fd` (open for writing, positioned at 0, seekable); the
    // caller closes it. `alwaysZip64` writes the Zip64 end records even for
    // small archives. The central directory grows in a nameless file in
    // `scratchFolder` once it outgrows a small buffer, so memory stays flat
    // however many entries there are.
    explicit ZipContainerWriter(int fd, bool alwaysZip64 = false,
                                const std::filesystem::path& scratchFolder = ".");

    // Writes the local header. For a folder or a link, the whole entry is
    // written here (a link's data is `linkTarget`) and endEntry is not called.
    void beginEntry(const ZipEntryHeader& header, const std::string& linkTarget = {});
    void writeData(const void* data, std::size_t length);
    // Patches the local header with the CRC-32 and the sizes of the data
    // written since beginEntry. Throws when an entry that was not declared
    // Zip64 turned out to need it.
    void endEntry(std::uint32_t crc32);
    // The central directory and the end records; then flushes.
    void finish();
    // Bytes handed to the file so far, buffered ones included.
    [[nodiscard]] std::uint64_t size() const { return offset_; }

  private:
    struct CentralRecord {
        ZipEntryHeader header;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t localOffset = 0;
    };

    void append(const void* data, std::size_t length);
    void patch(std::uint64_t at, const std::vector<unsigned char>& bytes);
    void flush();
    void addCentralRecord(const CentralRecord& record);

    int fd_;
    bool alwaysZip64_;
    std::vector<unsigned char> buffer_;
    std::uint64_t flushed_ = 0;  // bytes already in the file
    std::uint64_t offset_ = 0;   // flushed_ plus the buffered bytes
    ScratchFile central_;             // the central directory's records
    std::uint64_t entryCount_ = 0;
    std::optional<CentralRecord> open_;  // the file entry being written
    std::uint64_t entryDataStart_ = 0;
    bool inEntry_ = false;
};

}  // namespace tessavox
