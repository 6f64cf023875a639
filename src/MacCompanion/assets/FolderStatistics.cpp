#include "MacCompanion/assets/FolderStatistics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/platform/FolderListing.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/RunTool.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox {
namespace {

struct WalkTally {
    std::uint64_t bytes = 0;
    std::int64_t count = 0;
    bool reachedLimit = false;
};

bool isHiddenName(const char* name) {
    return name[0] == '.';
}

// The allocated size of `folder` in bytes from `du -sk`, or nothing when the
// tool fails or its first field is not a whole number of KiB.
std::optional<std::uint64_t> diskUsageBytes(const HostEnvironment& env,
                                            const std::filesystem::path& folder) {
    const auto output = runTool(env.tools.du, {"-sk", folder.string()});
    if (!output) {
        return std::nullopt;
    }
    const auto pieces = text::splitWhitespace(*output);
    if (pieces.empty()) {
        return std::nullopt;
    }
    const std::string& first = pieces.front();
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), kib);
    if (ec != std::errc{} || end != first.data() + first.size()) {
        return std::nullopt;
    }
    // A figure that does not fit once scaled is not believable; the partial
    // total is the safer answer.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) {
        return std::nullopt;
    }
    return kib * 1024;
}

// Counts the regular files of one open directory; sub-folders are queued by
// path. Only one descriptor is open at a time, so no tree depth can exhaust the
// process's descriptors. The listing's kinds spare a status call for folders
// and links; the regular files' sizes are read in batches, a batch never
// larger than what the limit still allows.
void tallyDirectory(int dirFd, const std::string& dirPath, std::int64_t fastLimit,
                    std::vector<std::string>& pending, WalkTally& tally) {
    std::vector<folders::FolderEntry> entries;
    folders::readFolder(dirFd, entries);  // an unreadable rest counts nothing
    const auto queueFolder = [&](const std::string& name) {
        std::string child = dirPath;
        if (child.empty() || child.back() != '/') {
            child.push_back('/');
        }
        child.append(name);
        pending.push_back(std::move(child));
    };
    std::vector<const char*> names;
    std::vector<folders::EntryAttributes> attributes;
    std::size_t next = 0;
    while (next < entries.size() && !tally.reachedLimit) {
        names.clear();
        const auto room = static_cast<std::size_t>(std::max<std::int64_t>(1, fastLimit - tally.count));
        for (; next < entries.size() && names.size() < std::min<std::size_t>(room, 256); ++next) {
            const folders::FolderEntry& entry = entries[next];
            // Hidden entries are never counted or entered.
            if (isHiddenName(entry.name.c_str())) {
                continue;
            }
            if (entry.kind == folders::EntryKind::directory) {
                queueFolder(entry.name);
            } else if (entry.kind == folders::EntryKind::regular ||
                       entry.kind == folders::EntryKind::unknown) {
                names.push_back(entry.name.c_str());
            }
            // Links, devices, sockets and pipes never count.
        }
        folders::readAttributes(dirFd, names, attributes);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const folders::EntryAttributes& a = attributes[i];
            if (!a.read) {
                continue;
            }
            if (S_ISDIR(a.mode)) {
                queueFolder(names[i]);
                continue;
            }
            if (!S_ISREG(a.mode)) {
                continue;
            }
            tally.bytes += a.size;
            tally.count += 1;
            if (tally.count >= fastLimit) {
                tally.reachedLimit = true;
                break;
            }
        }
    }
    ::close(dirFd);
}

WalkTally walkTree(const std::filesystem::path& root, std::int64_t fastLimit, bool& opened) {
    WalkTally tally;
    std::vector<std::string> pending;
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    opened = rootFd >= 0;
    if (!opened) {
        return tally;
    }
    tallyDirectory(rootFd, root.string(), fastLimit, pending, tally);
    while (!tally.reachedLimit && !pending.empty()) {
        const std::string dirPath = std::move(pending.back());
        pending.pop_back();
        // O_NOFOLLOW: a folder swapped for a link after it was listed is not entered.
        const int fd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;  // unreadable sub-folder: skip it, keep walking
        }
        tallyDirectory(fd, dirPath, fastLimit, pending, tally);
    }
    return tally;
}

}  // namespace

namespace MacPluginScanner {

FolderStatistics directoryStats(const HostEnvironment& env, const std::filesystem::path& url,
                                std::int64_t fastLimit) {
    // The folder itself may be a link (a sample library moved to another disk);
    // only links met inside the tree are ignored.
    struct stat info {};
    if (stat(url.c_str(), &info) != 0) {
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return {info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0, 1, false};
    }

    bool opened = false;
    const WalkTally tally = walkTree(url, fastLimit, opened);
    if (!opened) {
        return {};
    }
    if (!tally.reachedLimit) {
        return {tally.bytes, tally.count, false};
    }
    const auto usage = diskUsageBytes(env, url);
    return {usage.value_or(tally.bytes), tally.count, true};
}

}  // namespace MacPluginScanner

FolderStatistics ScanStatsCache::stats(const std::filesystem::path& url) {
    const std::string key = paths::standardized(url);
    {
        const std::lock_guard guard(lock_);
        if (const auto found = cache_.find(key); found != cache_.end()) {
            return found->second;
        }
    }
    // Measured without the lock: two threads may both measure one folder, and
    // both get the same figure.
    const FolderStatistics result = MacPluginScanner::directoryStats(env_, url, kScanFastLimit);
    const std::lock_guard guard(lock_);
    cache_[key] = result;
    return result;
}

}  // namespace tessavox
