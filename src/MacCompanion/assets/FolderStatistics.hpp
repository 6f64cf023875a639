#pragma once
// Folder sizes and file counts, bounded: the first `fastLimit` regular files
// are counted here, a larger tree is measured once by the disk-usage tool.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "MacCompanion/platform/FolderListing.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

struct FolderStatistics {
    std::uint64_t bytes = 0;
    std::int64_t fileCount = 0;
    bool capped = false;

    bool operator==(const FolderStatistics&) const = default;
};

inline constexpr std::int64_t kScanFastLimit = 3000;
inline constexpr std::int64_t kUserFolderFastLimit = 50000;

// What a walk saw of one folder it entered: the whole listing (hidden entries
// too) and, in the same order, the attributes it read (`read` is false for
// entries it did not count: folders, links, hidden names, files past the limit).
struct WalkedFolder {
    std::vector<folders::FolderEntry> entries;
    std::vector<folders::EntryAttributes> attributes;
    bool complete = false;  // the whole listing was read
};
// By path relative to the walked folder: "" for the folder itself, then
// "Contents", "Contents/MacOS", ...
using WalkedFolders = std::map<std::string, WalkedFolder>;

namespace MacPluginScanner {

// Never fails: a missing path gives (0, 0, false); a single file counts as one
// file of its own size; hidden entries and everything below hidden folders are
// skipped; links and special files never count. Thread-safe and reentrant.
// With `record`, the listings of the folders the walk enters down to
// `recordDepth` levels below `url` are kept there, so that a caller need not
// list or stat them again.
FolderStatistics directoryStats(const HostEnvironment& env, const std::filesystem::path& url,
                                std::int64_t fastLimit, WalkedFolders* record = nullptr,
                                int recordDepth = 0);
// The same for a path a listing just showed to be a folder (or a link to
// one): no status call first. A path that is no folder any more gives (0, 0).
FolderStatistics listedFolderStats(const HostEnvironment& env, const std::filesystem::path& url,
                                   std::int64_t fastLimit);
// directoryStats in two steps, for a caller that may not need the figure of
// a large folder: the walk, whose capped figure keeps the partial byte total,
// then the disk-usage tool for a capped one.
FolderStatistics statsWithoutDiskUsage(const std::filesystem::path& url, std::int64_t fastLimit,
                                       WalkedFolders* record = nullptr, int recordDepth = 0);
FolderStatistics withDiskUsage(const HostEnvironment& env, const std::filesystem::path& url,
                               const FolderStatistics& walked);

}  // namespace MacPluginScanner

// Per-scan memo of directoryStats(…, 3000) by standardized path. Thread-safe;
// the measurement runs outside the lock.
class ScanStatsCache {
public:
    explicit ScanStatsCache(HostEnvironment env) : env_(std::move(env)) {}
    FolderStatistics stats(const std::filesystem::path& url);
    // For a folder a listing just showed (see listedFolderStats).
    FolderStatistics listedFolderStats(const std::filesystem::path& url);
    // A figure measured elsewhere with the same limit.
    void remember(const std::filesystem::path& url, const FolderStatistics& stats);

private:
    template <typename Measure>
    FolderStatistics memoized(const std::filesystem::path& url, Measure measure);

    HostEnvironment env_;
    std::mutex lock_;
    std::map<std::string, FolderStatistics> cache_;
};

}  // namespace tessavox
