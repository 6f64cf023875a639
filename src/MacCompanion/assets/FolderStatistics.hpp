#pragma once
// Folder sizes and file counts, bounded: the first `fastLimit` regular files
// are counted here, a larger tree is measured once by the disk-usage tool.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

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

namespace MacPluginScanner {

// Never fails: a missing path gives (0, 0, false); a single file counts as one
// file of its own size; hidden entries and everything below hidden folders are
// skipped; links and special files never count. Thread-safe and reentrant.
FolderStatistics directoryStats(const HostEnvironment& env, const std::filesystem::path& url,
                                std::int64_t fastLimit);

}  // namespace MacPluginScanner

// Per-scan memo of directoryStats(…, 3000) by standardized path. Thread-safe;
// the measurement runs outside the lock.
class ScanStatsCache {
public:
    explicit ScanStatsCache(HostEnvironment env) : env_(std::move(env)) {}
    FolderStatistics stats(const std::filesystem::path& url);

private:
    HostEnvironment env_;
    std::mutex lock_;
    std::map<std::string, FolderStatistics> cache_;
};

}  // namespace tessavox
