#pragma once
// The blocking worker of the .tessavox package export: plans the selected
// plug-ins and their included asset folders by the send's path, skip and link
// rules, with the manifest, and packs them straight from the source files into
// the package file (or, on request, through a staging folder). Qt-free; the
// transfer service runs it on a background thread and publishes its reports.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/package/ExportCancelToken.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

inline constexpr const char* kPackageExportErrorDomain = "TessavoxCompanion";
inline constexpr int kPackageArchiveErrorCode = 10;

// The archiver failed: code 10 of the "TessavoxCompanion" domain, what() is
// "Could not create .tessavox package: " followed by the writer's message.
class PackageExportError : public std::runtime_error {
  public:
    PackageExportError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    [[nodiscard]] int code() const noexcept { return code_; }

  private:
    int code_;
};

struct PackageExportProgress {
    double fraction = 0;  // 0 to 1
    std::uint64_t bytesDone = 0;
    std::uint64_t totalBytes = 0;
    std::string status;
};

struct PackageExportOptions {
    std::vector<DiscoveredMacPlugin> plugins;
    std::string macName;
    std::filesystem::path destinationURL;
    std::shared_ptr<ExportCancelToken> cancelToken;  // optional
    std::uint64_t estimatedTotalBytes = 0;
    // Threads that compress the package; 0 means one per core.
    unsigned compressionThreads = 0;
    // Copy everything into a staging folder first and pack that, instead of
    // packing straight from the source files. Both give the same entries;
    // the staging route costs a second write of every byte.
    bool viaStagingFolder = false;
    // Runs on the worker's thread; may cancel the token.
    std::function<void(const PackageExportProgress&)> onProgress;  // optional
    // The home folder (for link targets), the temporary directory (for the
    // staging folder) and the system root the plug-in paths lie under.
    HostEnvironment env;
};

struct PackageExportResult {
    std::filesystem::path url;
    std::vector<std::string> warnings;  // de-duplicated and capped
};

// Blocking. Throws ExportCancelled, PackageExportError (the archiver failed),
// or std::system_error (a staging folder, link or the manifest could not be
// written, an existing destination could not be removed, the disk is full).
// The staging folder "TessavoxPkg-<UUID>" is removed on every way out. The
// package is written under a hidden temporary name in the destination's folder
// and renamed into place only when complete: after any failure or cancellation
// no partial package is left and a file already at the destination is
// untouched. A destination that exists and is not a regular file is refused
// before anything is copied. Packing straight from the source files holds no
// list of every file: the plan and the package's central directory wait in
// nameless files in the destination's folder (gone with the process), so
// memory grows with the plug-ins and folders selected, not with their files.
PackageExportResult createTessavoxArchiveSync(const PackageExportOptions& options);

// "<displayName>.tessavox" ("/" replaced by "-") for one plug-in, otherwise
// "Tessavox-<count>-Plugins.tessavox".
std::string suggestedPackageFilename(const std::vector<DiscoveredMacPlugin>& plugins);

}  // namespace tessavox
