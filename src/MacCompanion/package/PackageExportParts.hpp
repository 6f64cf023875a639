#pragma once
// What both routes of the package export use: the destination checks and the
// hidden partial file, the manifest entry, folder listing, and links
// rewritten for the device. Internal to package/.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/TransferProtocol.hpp"

namespace tessavox::packageexport {

using Clock = std::chrono::steady_clock;

// Progress is reported at most this often, besides every change of status.
inline constexpr auto kReportInterval = std::chrono::milliseconds(100);

// Throws std::system_error naming `item`: "<what> “<file name>”".
[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& item);

std::string lastComponent(const std::filesystem::path& path);
std::string joinedPath(const std::string& parent, const std::string& name);
void createFolders(const std::filesystem::path& folder);
void removeIgnoringFailure(const std::filesystem::path& item);
// The names in a folder without "." and ".."; nothing when it cannot be read.
std::optional<std::vector<std::string>> listChildren(const std::filesystem::path& folder);

TessavoxTransferProtocol::PackagePluginEntry manifestEntry(const DiscoveredMacPlugin& plugin);
double secondsSince2001();

std::string quotedName(const std::filesystem::path& item);
// The sentence for a failure of the archive writer, naming the package when
// the writer gave only the system's bare reason.
std::string archiveFailure(const PackageArchiveError& error,
                           const std::filesystem::path& destination);
// Throws PackageExportError when the destination names no file or holds
// something that is not a plain file.
void refuseUnusableDestination(const std::filesystem::path& destination);
// Renames the finished partial package into place; throws PackageExportError.
void moveIntoPlace(const std::filesystem::path& partial, const std::filesystem::path& destination);

// The package's hidden temporary name in the destination's folder; removed
// on every way out unless it was renamed into place.
class PartialPackage {
  public:
    explicit PartialPackage(const std::filesystem::path& destination);
    ~PartialPackage();
    PartialPackage(const PartialPackage&) = delete;
    PartialPackage& operator=(const PartialPackage&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct MergeTarget {
    TessavoxTransferProtocol::TransferRoot root = TessavoxTransferProtocol::TransferRoot::plugins;
    std::optional<std::string> bundleRootPath;  // Mac view; plugins root only
    std::optional<std::string> bundleName;      // plugins root only
};

// Where a link copied into the package points, rewritten for the device; or
// nothing, with a warning naming `name`, when it cannot be read or leads
// outside the Mac's Library. Both export routes store links this way.
std::optional<std::string> packagedLinkTarget(const std::filesystem::path& source,
                                              const std::string& name, const MergeTarget& target,
                                              const std::string& relativePath,
                                              const HostEnvironment& env,
                                              const std::string& macHome,
                                              std::vector<std::string>& warnings);

}  // namespace tessavox::packageexport
