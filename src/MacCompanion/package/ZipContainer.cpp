/*
 * Writes a ZIP archive to a descriptor, keeping one running offset from which header positions and
 * data sizes are taken. A file entry goes through beginEntry, writeData and endEntry, which goes
 * back to fill in the local header; folders and links are finished inside beginEntry. Each
 * finished entry adds a record to a separate scratch store, and finish copies that store behind
 * the entries and closes with the end records. Output passes through one buffer, so a patch lands
 * in memory or in the file depending on what was flushed.
 */
#include "MacCompanion/package/ZipContainer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "MacCompanion/package/DeflatePieces.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"

namespace tessavox {
namespace {

// APPNOTE.TXT 4.3.7, 4.3.12, 4.3.14, 4.3.15, 4.3.16.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kTimestampExtraId = 0x5455;  // "UT": Unix modification time
constexpr std::uint16_t kVersionDefault = 20;        // deflate, folders
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kFlagUtf8Names = 1 << 11;
// Also the marker that sends a reader to the Zip64 field, so a real value equal to it counts as
// too large; the tests use >= for that reason.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// Signature 4, version 2, flags 2, method 2, date and time 4: the CRC starts at byte 14. CRC, two
// sizes and two lengths add 16, which makes the fixed part 30 bytes. Both constants must follow
// any change to the field order in beginEntry.
constexpr std::size_t kLocalCrcAt = 14;
constexpr std::size_t kLocalFixedSize = 30;
constexpr std::size_t kBufferSize = 1 << 20;

// Collects header fields in the little-endian order ZIP uses: u32(0x04034b50) stores 50 4b 03 04.
// The calls return the object so that a record can be written as one chain.
class Bytes {
  public:
    Bytes& u8(std::uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    Bytes& u16(std::uint16_t v) {
        b_.push_back(static_cast<unsigned char>(v));
        b_.push_back(static_cast<unsigned char>(v >> 8));
        return *this;
    }
    Bytes& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
    Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    Bytes& text(const std::string& s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    [[nodiscard]] const std::vector<unsigned char>& bytes() const { return b_; }
    [[nodiscard]] std::size_t size() const { return b_.size(); }

  private:
    std::vector<unsigned char> b_;
};

std::string archiveName(const ZipEntryHeader& h) {
    return h.kind == ZipEntryKind::folder ? h.name + "/" : h.name;
}

bool isAscii(const std::string& s) {
    for (const unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

std::uint16_t flagsFor(const std::string& name) {
    return isAscii(name) ? 0 : kFlagUtf8Names;
}

// MS-DOS date and time in local time, clamped to the years it can hold.
std::uint32_t dosDateTime(std::int64_t mtime) {
    const std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
    }
    if (tm.tm_year > 207) {
        tm = std::tm{};
        tm.tm_year = 207, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
    }
    // Seven bits of year since 1980, four of month, five of day; then five of hour, six of minute,
    // five of seconds halved. 2024-03-15 10:30:20 gives 0x586F and 0x53CA, together 0x586F53CA.
    const auto date = static_cast<std::uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    const auto time = static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

// The "UT" extra field holds a signed 32-bit time.
bool fitsTimestamp(std::int64_t mtime) {
    return mtime >= INT32_MIN && mtime <= INT32_MAX;
}

// Keeps the two's complement bits, so -1 becomes 0xFFFFFFFF. Callers check fitsTimestamp first; a
// time outside that range gets no extra field and only the DOS time remains.
std::uint32_t unixTime(std::int64_t mtime) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime));
}

// The Unix mode sits in the upper 16 bits and the DOS folder bit in the low byte: a folder with
// 0755 gives 0x41ED0010.
std::uint32_t externalAttributes(const ZipEntryHeader& h) {
    const std::uint32_t type = h.kind == ZipEntryKind::folder ? S_IFDIR
                               : h.kind == ZipEntryKind::link ? S_IFLNK
                                                              : S_IFREG;
    const std::uint32_t dosFolder = h.kind == ZipEntryKind::folder ? 0x10 : 0;
    return (type | (h.permissions & 07777)) << 16 | dosFolder;
}

[[noreturn]] void failWith(int error) {
    throw PackageArchiveError(std::strerror(error), error);
}

}  // namespace

ZipContainerWriter::ZipContainerWriter(int fd, bool alwaysZip64,
                                       const std::filesystem::path& scratchFolder)
    : fd_(fd), alwaysZip64_(alwaysZip64), central_(scratchFolder, kBufferSize) {
    buffer_.reserve(kBufferSize);
}

void ZipContainerWriter::append(const void* data, std::size_t length) {
    // Flushing before a block that would not fit keeps the bytes in order, and it means the buffer
    // is empty whenever the direct write below is taken.
    if (buffer_.size() + length > kBufferSize) {
        flush();
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length >= kBufferSize) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd_, bytes + done, length - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failWith(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        flushed_ += length;
    } else {
        buffer_.insert(buffer_.end(), bytes, bytes + length);
    }
    offset_ += length;
}

void ZipContainerWriter::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

// A header is appended whole, so a patch lies either in the buffer or in the file.
void ZipContainerWriter::patch(std::uint64_t at, const std::vector<unsigned char>& bytes) {
    if (at >= flushed_) {
        std::memcpy(buffer_.data() + (at - flushed_), bytes.data(), bytes.size());
        return;
    }
    std::size_t done = 0;
    // pwrite leaves the descriptor's position alone, so the next flush still continues at the end.
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void ZipContainerWriter::beginEntry(const ZipEntryHeader& header, const std::string& linkTarget) {
    CentralRecord record{header, 0, 0, offset_};
    const std::string name = archiveName(header);
    const bool zip64 = header.zip64 && header.kind == ZipEntryKind::file;
    Bytes extra;
    // Must stay the first extra field: endEntry looks for the two sizes right after the name and
    // this field's 4 bytes of id and length.
    if (zip64) {
        // The compressed size is patched in by endEntry.
        extra.u16(kZip64ExtraId).u16(16).u64(header.uncompressedSize).u64(0);
    }
    if (fitsTimestamp(header.mtime)) {
        extra.u16(kTimestampExtraId).u16(5).u8(1).u32(unixTime(header.mtime));
    }
    const std::vector<unsigned char>& extraBytes = extra.bytes();
    std::uint32_t size32 = 0;
    if (header.kind == ZipEntryKind::link) {
        record.crc = crc32Of(linkTarget.data(), linkTarget.size());
        record.compressedSize = linkTarget.size();
        record.header.uncompressedSize = linkTarget.size();
        record.header.method = kZipMethodStored;
        size32 = static_cast<std::uint32_t>(linkTarget.size());
    } else if (header.kind == ZipEntryKind::folder) {
        record.header.method = kZipMethodStored;
        record.header.uncompressedSize = 0;
    }
    Bytes local;
    local.u32(kLocalHeaderSignature)
        .u16(zip64 ? kVersionZip64 : kVersionDefault)
        .u16(flagsFor(name))
        .u16(record.header.method)
        .u32(dosDateTime(header.mtime))
        .u32(record.crc)
        .u32(zip64 ? kMax32 : size32)
        .u32(zip64 ? kMax32 : size32)
        .u16(static_cast<std::uint16_t>(name.size()))
        .u16(static_cast<std::uint16_t>(extraBytes.size()))
        .text(name);
    // Two appends, and a flush may fall between them. Each patch in endEntry stays within one of
    // the two, so none is split between file and buffer.
    append(local.bytes().data(), local.size());
    append(extraBytes.data(), extraBytes.size());
    // The CRC, and without Zip64 the sizes, are still zero in a file's header. The record waits in
    // open_ until endEntry, and the data is measured from entryDataStart_.
    if (header.kind == ZipEntryKind::file) {
        record.header.zip64 = zip64;
        open_ = std::move(record);
        entryDataStart_ = offset_;
        inEntry_ = true;
        return;
    }
    append(linkTarget.data(), linkTarget.size());
    addCentralRecord(record);
}

void ZipContainerWriter::writeData(const void* data, std::size_t length) {
    append(data, length);
}

// Only valid after beginEntry for a file, which fills open_. The compressed size is how far the
// offset moved since then; the uncompressed size is the one declared in the header, not measured
// here.
void ZipContainerWriter::endEntry(std::uint32_t crc32) {
    CentralRecord& record = *open_;
    inEntry_ = false;
    record.crc = crc32;
    record.compressedSize = offset_ - entryDataStart_;
    const std::uint64_t at = record.localOffset;
    const std::size_t nameLength = archiveName(record.header).size();
    if (record.header.zip64) {
        patch(at + kLocalCrcAt, Bytes().u32(crc32).bytes());
        // The 32-bit sizes stay at 0xFFFFFFFF and the real ones go into the extra field. For a
        // 9-byte name they start 30 + 9 + 4 = 43 bytes into the entry.
        patch(at + kLocalFixedSize + nameLength + 4,
              Bytes().u64(record.header.uncompressedSize).u64(record.compressedSize).bytes());
        addCentralRecord(record);
        open_.reset();
        return;
    }
    // Without a Zip64 field in the local header there is no room for larger sizes, and inserting
    // one now would shift data already written.
    if (record.compressedSize >= kMax32 || record.header.uncompressedSize >= kMax32) {
        throw PackageArchiveError("An entry grew past 4 GiB while it was being written.", EFBIG);
    }
    // CRC, compressed size and uncompressed size lie side by side at bytes 14, 18 and 22, so one
    // patch covers them.
    patch(at + kLocalCrcAt, Bytes()
                                .u32(crc32)
                                .u32(static_cast<std::uint32_t>(record.compressedSize))
                                .u32(static_cast<std::uint32_t>(record.header.uncompressedSize))
                                .bytes());
    addCentralRecord(record);
    open_.reset();
}

void ZipContainerWriter::addCentralRecord(const CentralRecord& r) {
    const std::string name = archiveName(r.header);
    // An entry declared Zip64 keeps that form here even when small. A small entry not declared so,
    // behind 5 GiB of others, has only bigOffset set: its field is 8 bytes long and holds just the
    // offset.
    const bool bigSizes = r.header.zip64 || r.compressedSize >= kMax32 ||
                          r.header.uncompressedSize >= kMax32;
    const bool bigOffset = r.localOffset >= kMax32;
    Bytes extra;
    if (bigSizes || bigOffset) {
        // Only the fields that are 0xFFFFFFFF in the record, in this order.
        extra.u16(kZip64ExtraId).u16(static_cast<std::uint16_t>((bigSizes ? 16 : 0) + (bigOffset ? 8 : 0)));
        // The Zip64 field holds the uncompressed size first, the reverse of the fixed record.
        if (bigSizes) {
            extra.u64(r.header.uncompressedSize).u64(r.compressedSize);
        }
        if (bigOffset) {
            extra.u64(r.localOffset);
        }
    }
    if (fitsTimestamp(r.header.mtime)) {
        extra.u16(kTimestampExtraId).u16(5).u8(1).u32(unixTime(r.header.mtime));
    }
    const std::uint16_t version = bigSizes || bigOffset ? kVersionZip64 : kVersionDefault;
    Bytes central;
    central.u32(kCentralHeaderSignature)
        .u16(kMadeByUnix | version)
        .u16(version)
        .u16(flagsFor(name))
        .u16(r.header.method)
        .u32(dosDateTime(r.header.mtime))
        .u32(r.crc)
        .u32(bigSizes ? kMax32 : static_cast<std::uint32_t>(r.compressedSize))
        .u32(bigSizes ? kMax32 : static_cast<std::uint32_t>(r.header.uncompressedSize))
        .u16(static_cast<std::uint16_t>(name.size()))
        .u16(static_cast<std::uint16_t>(extra.size()))
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(externalAttributes(r.header))
        .u32(bigOffset ? kMax32 : static_cast<std::uint32_t>(r.localOffset))
        .text(name);
    central_.append(central.bytes().data(), central.size());
    central_.append(extra.bytes().data(), extra.size());
    ++entryCount_;
}

void ZipContainerWriter::finish() {
    // The entries end at this offset, and the directory's size is how far offset_ moves while the
    // records are copied.
    const std::uint64_t centralStart = offset_;
    std::vector<unsigned char> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(central_.size(), kBufferSize)) + 1);
    for (std::size_t n; (n = central_.read(chunk.data(), chunk.size())) > 0;) {
        append(chunk.data(), n);
    }
    const std::uint64_t centralSize = offset_ - centralStart;
    const std::uint64_t count = entryCount_;
    // 65,534 entries still fit the short end record; 65,535 equals its marker and needs Zip64.
    const bool zip64 = alwaysZip64_ || count >= kMax16 || centralStart >= kMax32 || centralSize >= kMax32;
    if (zip64) {
        // Taken before the record is appended, because the locator behind it must point at its
        // start.
        const std::uint64_t zip64End = offset_;
        Bytes end;
        end.u32(kZip64EndSignature)
            .u64(44)  // size of the rest of this record
            .u16(kMadeByUnix | kVersionZip64)
            .u16(kVersionZip64)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(centralSize)
            .u64(centralStart);
        end.u32(kZip64LocatorSignature).u32(0).u64(zip64End).u32(1);
        append(end.bytes().data(), end.size());
    }
    // Values that fit are written as they are even with alwaysZip64 set; only those that do not
    // fit become markers.
    Bytes end;
    end.u32(kEndSignature)
        .u16(0)
        .u16(0)
        .u16(count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count))
        .u16(count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count))
        .u32(centralSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(centralSize))
        .u32(centralStart >= kMax32 ? kMax32 : static_cast<std::uint32_t>(centralStart))
        .u16(0);
    append(end.bytes().data(), end.size());
    // Without this the tail of the archive would stay in the buffer.
    flush();
}

}  // namespace tessavox
