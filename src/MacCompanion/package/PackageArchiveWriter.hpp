#pragma once
// The .tessavox package's ZIP archive, written from a list of entries (or the
// content of a staging folder, without an enclosing folder). Folders are
// entries of their own, links are stored as links with their targets as they
// stand, regular files are deflated with libdeflate on a pool of threads
// (already-compressed media is stored); files larger than one piece are split
// into pieces compressed apart and joined into one deflate stream. Memory
// stays bounded: a fixed number of pieces is in flight whatever the file
// sizes. Zip64 records are written where sizes, offsets or the entry count
// need them. No resource-fork or metadata side entries are ever added.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "MacCompanion/package/ExportCancelToken.hpp"
#include "MacCompanion/package/ZipContainer.hpp"

namespace tessavox {

// A failure of the writer: what() is the system's or libarchive's text,
// `errorNumber()` the errno behind it when there is one (ENOSPC for a full disk).
class PackageArchiveError : public std::runtime_error {
  public:
    PackageArchiveError(const std::string& text, int errorNumber)
        : std::runtime_error(text), errorNumber_(errorNumber) {}
    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

  private:
    int errorNumber_;
};

// Deflate level 1 compresses half-random audio to within a fraction of a
// percent of level 6 at several times its speed.
inline constexpr int kDefaultPackageCompressionLevel = 1;

// Cancellation is noticed within one piece of work per thread.
inline constexpr std::size_t kPackagePieceSize = 256 * 1024;

// One entry of the archive.
struct PackageArchiveEntry {
    ZipEntryKind kind = ZipEntryKind::file;
    std::string name;                  // "/"-separated, no trailing "/"
    // file: where its bytes are read when packing. A plain string: a path
    // object keeps each component apart, about half a kilobyte an entry.
    std::string source;
    std::string linkTarget;            // link: stored as it stands
    std::uint32_t permissions = 0644;  // the low 12 mode bits
    std::int64_t mtime = 0;            // seconds since 1970-01-01 UTC
    std::uint64_t size = 0;            // file: the bytes read from `source`
    // file: its content, when it is not read from `source` (size() == size)
    std::optional<std::string> content;
    // The caller's own label for the entry, handed back in progress reports.
    std::size_t part = 0;
};

// Entries handed to the writer one at a time, in the archive's order, so a
// package of millions of files never needs them all in memory. Called on
// the writing thread, a few hundred entries ahead of the one being written.
class PackageEntrySource {
  public:
    virtual ~PackageEntrySource() = default;
    // Fills `entry` and returns true, or returns false at the end.
    virtual bool next(PackageArchiveEntry& entry) = 0;
};

struct PackageArchiveProgress {
    std::size_t entry = 0;           // index of the entry being written
    std::size_t part = 0;            // that entry's `part`
    std::uint64_t dataBytesDone = 0; // file bytes written, before compression
    std::uint64_t archiveBytes = 0;  // bytes of the archive file so far
    bool lastPiecesTaken = false;    // every piece is read; the last ones are being compressed
};

struct PackageArchiveOptions {
    int compressionLevel = kDefaultPackageCompressionLevel;  // 1 to 12
    // Compressing threads; 0 means one per core.
    unsigned threads = 0;
    // Store files whose extension names an already-compressed format.
    bool storeCompressedMedia = true;
    // Zip64 records for every entry, not only where sizes need them.
    bool alwaysZip64 = false;
    // Polled between entries and between blocks of one file.
    std::shared_ptr<const ExportCancelToken> cancelToken;
    // At the start of every entry, at most every 0.1 s while writing, and
    // once at the end. Runs on the calling thread; may cancel the token.
    std::function<void(const PackageArchiveProgress&)> onProgress;
    // When set, a file that cannot be opened is left out and reported here
    // (with its errno) instead of failing the archive. Calling thread.
    std::function<void(const PackageArchiveEntry&, int)> onUnreadable;
};

// Whether a file of this name is stored rather than deflated (by extension,
// case-insensitive: flac, ogg, mp3, m4a, aac, png, jpg, jpeg, zip, 7z, gz, xz).
bool isAlreadyCompressedName(std::string_view name);

// The entries of a folder's content, folders before what they hold and
// children in byte order of their names. Sockets, FIFOs and device nodes are
// left out. Throws PackageArchiveError when an item cannot be examined.
std::vector<PackageArchiveEntry> entriesOfFolder(const std::filesystem::path& folder);

// Writes the archive to `destination`, which must not exist yet (it is
// created exclusively). Throws PackageArchiveError or ExportCancelled (or
// whatever `entries` throws); in every case the partial destination file is
// removed. Blocking; the caller picks the thread, the compressing threads are
// joined before it returns. Memory does not grow with the number of entries:
// the central directory waits in a nameless file beside the destination.
void writePackageArchive(PackageEntrySource& entries, const std::filesystem::path& destination,
                         const PackageArchiveOptions& options);

// The same for entries already listed.
void writePackageArchive(const std::vector<PackageArchiveEntry>& entries,
                         const std::filesystem::path& destination,
                         const PackageArchiveOptions& options);

// The same for the content of `stagingFolder`.
void writePackageArchive(const std::filesystem::path& stagingFolder,
                         const std::filesystem::path& destination,
                         const PackageArchiveOptions& options);

}  // namespace tessavox
