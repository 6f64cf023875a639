#pragma once
// Opening a .tessavox package on the device: a ZIP whose "manifest.json"
// says what it holds, with "Plugins/" and "Library/" below it. The manifest
// is found and checked before anything is written; then every entry under
// those two folders goes through the same rules and the same tree writer as
// a direct send, into DIR/plugins and DIR/library. The package is outside
// input: hostile names, links and sizes cost the entry (with a warning) or
// end the import with a PackageImportError, never anything outside DIR.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SharedTransfer/PackageManifest.hpp"

namespace tessavox {

// Far above any real selection, low enough that a hostile package cannot
// fill the device or keep the import busy for ever.
inline constexpr std::uint64_t kMaxPackageBytes = 64ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageEntries = 1'000'000;
// A manifest of many thousand plug-ins stays far below this; it is read
// into memory whole.
inline constexpr std::uint64_t kMaxManifestBytes = 16ULL * 1024 * 1024;

struct PackageImportLimits {
    std::uint64_t maxTotalBytes = kMaxPackageBytes;  // file bytes written, summed
    std::uint64_t maxEntries = kMaxPackageEntries;
    std::uint64_t maxManifestBytes = kMaxManifestBytes;
};

struct ImportedPackage {
    TessavoxTransferProtocol::PackageManifest manifest;
    // The manifest's bundle names (once each) that are folders below plugins.
    std::vector<std::string> importedNames;
    std::int64_t filesWritten = 0;
    std::uint64_t bytesWritten = 0;
    std::vector<std::string> warnings;
};

class PackageImportError : public std::runtime_error {
  public:
    enum class Kind {
        unreadable,   // the file cannot be opened
        notAPackage,  // no ZIP, or no valid manifest: nothing was written
        tooLarge,     // a limit was reached
        damaged,      // the archive broke off or lies about a size
        writeFailed,  // the device cannot take more
        cancelled,    // stopRequested said so
    };
    PackageImportError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Imports `package` into `directory` (its plugins and library folders are
// created when missing). As in a direct send, each plug-in bundle is written
// under a hidden name and moved into place once all of it is written, and
// each file gets its name only when complete. When the import ends early
// (a failure, or `stopRequested` answering true, which is asked between
// blocks) entries and bundles already complete stay; the bundle and the
// file being written are removed. Throws PackageImportError.
ImportedPackage importTessavoxPackage(const std::filesystem::path& package,
                                      const std::filesystem::path& directory,
                                      const PackageImportLimits& limits = {},
                                      const std::function<bool()>& stopRequested = {});

}  // namespace tessavox
