#pragma once
// The in-process ZIP writer of the .tessavox package: the content of a staging
// folder, without an enclosing folder, as a standard ZIP archive. Folders are
// entries of their own, links are stored as links with their targets as they
// stand, regular files are deflated (already-compressed media may be stored),
// and Zip64 records are written where sizes or offsets need them. No
// resource-fork or metadata side entries are ever added.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MacCompanion/transfer/ExportCancelToken.hpp"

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

struct PackageArchiveOptions {
    int compressionLevel = kDefaultPackageCompressionLevel;  // 1 to 9
    // Store files whose extension names an already-compressed format.
    bool storeCompressedMedia = true;
    // Zip64 records for every entry, not only where sizes need them.
    bool alwaysZip64 = false;
    // Polled between entries and between blocks of one file.
    std::shared_ptr<const ExportCancelToken> cancelToken;
    // Bytes of the archive file written so far: on the first block, then at
    // most every 0.1 s while writing, and once at the end. Runs on the
    // writer's thread; may cancel the token.
    std::function<void(std::uint64_t)> onProgress;
};

// Whether a file of this name is stored rather than deflated (by extension,
// case-insensitive: flac, ogg, mp3, m4a, aac, png, jpg, jpeg, zip, 7z, gz, xz).
bool isAlreadyCompressedName(std::string_view name);

// Writes the archive to `destination` (created, or truncated when it exists).
// Entries are named by their paths relative to `stagingFolder`, children in
// byte order of their names. Throws PackageArchiveError or ExportCancelled; in
// both cases the partial destination file is removed. Blocking; the
// caller picks the thread.
void writePackageArchive(const std::filesystem::path& stagingFolder,
                         const std::filesystem::path& destination,
                         const PackageArchiveOptions& options);

}  // namespace tessavox
