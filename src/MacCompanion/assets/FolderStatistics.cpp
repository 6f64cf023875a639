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

// Sub-folders opened ahead, relative to the folder just listed (a lookup of
// one name instead of the whole path's); beyond this many the rest are opened
// by path when their turn comes, so no tree can exhaust the descriptors.
constexpr int kFoldersOpenedAhead = 32;

// The files of up to this many folders have their attributes read in one
// batch, of at most this many names: library folders are mostly small.
constexpr std::size_t kFoldersPerBatch = 16;
constexpr std::size_t kNamesPerBatch = 256;

struct PendingFolder {
    std::string path;
    int fd = -1;  // opened ahead, or -1: open by path
    int depth = 0;
    std::string relative;  // kept only while the walk records listings
};

// A folder listed and still open while its files' attributes are read.
struct ListedFolder {
    PendingFolder info;
    int fd = -1;
    std::vector<folders::FolderEntry> entries;
    WalkedFolder* seen = nullptr;
    std::size_t next = 0;  // the first entry not yet taken into a batch
};

// Counts the regular files below one folder. The listing's kinds spare a
// status call for folders and links; the regular files' sizes are read in
// batches that span several folders, a batch never larger than what the limit
// still allows. Folders are taken in the order of a stack.
class TreeWalk {
  public:
    TreeWalk(std::int64_t fastLimit, WalkedFolders* record, int recordDepth)
        : fastLimit_(fastLimit), record_(record), recordDepth_(recordDepth) {
        // Batched names point into the listings: the folders must not move.
        active_.reserve(kFoldersPerBatch);
    }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;
    ~TreeWalk() {
        for (ListedFolder& folder : active_) {
            finish(folder);
        }
        for (const PendingFolder& folder : pending_) {
            if (folder.fd >= 0) {
                ::close(folder.fd);
            }
        }
    }

    // False when the root cannot be opened as a folder.
    bool run(const std::filesystem::path& root) {
        const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) {
            return false;
        }
        pending_.push_back(PendingFolder{root.string(), rootFd, 0, {}});
        ++openAhead_;
        while (!result_.reachedLimit) {
            fillBatch();
            if (batch_.empty() && active_.empty() && pending_.empty()) {
                break;
            }
            applyBatch();
            closeTakenFolders();
        }
        return true;
    }

    [[nodiscard]] const WalkTally& result() const { return result_; }

  private:
    struct BatchRef {
        std::size_t folder;
        std::size_t entry;
    };

    // Lists the next pending folder into active_; false when it cannot be opened.
    bool listNext() {
        PendingFolder folder = std::move(pending_.back());
        pending_.pop_back();
        int fd = folder.fd;
        if (fd >= 0) {
            --openAhead_;
        } else {
            // O_NOFOLLOW: a folder swapped for a link after it was listed is not entered.
            fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                return false;  // unreadable sub-folder: skip it, keep walking
            }
        }
        ListedFolder& listed = active_.emplace_back();
        listed.info = std::move(folder);
        listed.fd = fd;
        const bool complete = folders::readFolder(fd, listed.entries);  // an unreadable rest counts nothing
        if (record_ != nullptr && listed.info.depth <= recordDepth_) {
            listed.seen = &(*record_)[listed.info.relative];
            listed.seen->complete = complete;
            listed.seen->attributes.assign(listed.entries.size(), folders::EntryAttributes{});
        }
        return true;
    }

    void fillBatch() {
        batch_.clear();
        refs_.clear();
        while (batch_.size() < kNamesPerBatch) {
            if (active_.empty() || active_.back().next == active_.back().entries.size()) {
                if (active_.size() >= kFoldersPerBatch || pending_.empty()) {
                    return;
                }
                listNext();
                continue;
            }
            const std::int64_t room =
                fastLimit_ - result_.count - static_cast<std::int64_t>(batch_.size());
            if (room <= 0) {
                return;
            }
            const std::size_t index = active_.size() - 1;
            ListedFolder& folder = active_.back();
            const std::size_t taken = batch_.size();
            for (; folder.next < folder.entries.size() && batch_.size() < kNamesPerBatch &&
                   static_cast<std::int64_t>(batch_.size() - taken) < room;
                 ++folder.next) {
                const folders::FolderEntry& entry = folder.entries[folder.next];
                // Hidden entries are never counted or entered.
                if (isHiddenName(entry.name.c_str())) {
                    continue;
                }
                if (entry.kind == folders::EntryKind::directory) {
                    queueFolder(folder, entry.name);
                } else if (entry.kind == folders::EntryKind::regular ||
                           entry.kind == folders::EntryKind::unknown) {
                    batch_.push_back({folder.fd, entry.name.c_str()});
                    refs_.push_back({index, folder.next});
                }
                // Links, devices, sockets and pipes never count.
            }
        }
    }

    void applyBatch() {
        if (batch_.empty()) {
            return;
        }
        folders::readAttributes(batch_, attributes_);
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            const folders::EntryAttributes& a = attributes_[i];
            ListedFolder& folder = active_[refs_[i].folder];
            if (folder.seen != nullptr) {
                folder.seen->attributes[refs_[i].entry] = a;
            }
            if (!a.read) {
                continue;
            }
            if (S_ISDIR(a.mode)) {
                queueFolder(folder, folder.entries[refs_[i].entry].name);
                continue;
            }
            if (!S_ISREG(a.mode)) {
                continue;
            }
            result_.bytes += a.size;
            result_.count += 1;
            if (result_.count >= fastLimit_) {
                result_.reachedLimit = true;
                break;
            }
        }
    }

    // Closes every folder whose entries were all taken; one partly taken
    // (the last) stays for the next batch.
    void closeTakenFolders() {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < active_.size(); ++i) {
            ListedFolder& folder = active_[i];
            if (folder.next < folder.entries.size() && !result_.reachedLimit) {
                if (kept != i) {
                    active_[kept] = std::move(folder);
                }
                ++kept;
            } else {
                finish(folder);
            }
        }
        active_.resize(kept);
    }

    void finish(ListedFolder& folder) {
        if (folder.fd >= 0) {
            ::close(folder.fd);
            folder.fd = -1;
        }
        if (folder.seen != nullptr) {
            folder.seen->entries = std::move(folder.entries);
            folder.seen = nullptr;
        }
    }

    void queueFolder(const ListedFolder& parent, const std::string& name) {
        PendingFolder child;
        child.path = parent.info.path;
        if (child.path.empty() || child.path.back() != '/') {
            child.path.push_back('/');
        }
        child.path.append(name);
        child.depth = parent.info.depth + 1;
        if (record_ != nullptr && child.depth <= recordDepth_) {
            child.relative =
                parent.info.relative.empty() ? name : parent.info.relative + "/" + name;
        }
        if (openAhead_ < kFoldersOpenedAhead) {
            child.fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child.fd >= 0) {
                ++openAhead_;
            }
        }
        pending_.push_back(std::move(child));
    }

    std::int64_t fastLimit_;
    WalkedFolders* record_;
    int recordDepth_;
    WalkTally result_;
    std::vector<PendingFolder> pending_;
    int openAhead_ = 0;
    std::vector<ListedFolder> active_;
    std::vector<folders::NameAt> batch_;
    std::vector<BatchRef> refs_;
    std::vector<folders::EntryAttributes> attributes_;
};

// The walk alone: a capped figure keeps the partial byte total.
FolderStatistics walkedFolder(const std::filesystem::path& url, std::int64_t fastLimit,
                              WalkedFolders* record, int recordDepth) {
    TreeWalk walk(fastLimit, record, recordDepth);
    if (!walk.run(url)) {
        return {};
    }
    const WalkTally& tally = walk.result();
    return {tally.bytes, tally.count, tally.reachedLimit};
}

}  // namespace

namespace MacPluginScanner {

FolderStatistics directoryStats(const HostEnvironment& env, const std::filesystem::path& url,
                                std::int64_t fastLimit, WalkedFolders* record, int recordDepth) {
    return withDiskUsage(env, url, statsWithoutDiskUsage(url, fastLimit, record, recordDepth));
}

FolderStatistics statsWithoutDiskUsage(const std::filesystem::path& url, std::int64_t fastLimit,
                                       WalkedFolders* record, int recordDepth) {
    // The folder itself may be a link (a sample library moved to another disk);
    // only links met inside the tree are ignored.
    struct stat info {};
    if (stat(url.c_str(), &info) != 0) {
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return {info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0, 1, false};
    }
    return walkedFolder(url, fastLimit, record, recordDepth);
}

FolderStatistics withDiskUsage(const HostEnvironment& env, const std::filesystem::path& url,
                               const FolderStatistics& walked) {
    if (!walked.capped) {
        return walked;
    }
    const auto usage = diskUsageBytes(env, url);
    return {usage.value_or(walked.bytes), walked.fileCount, true};
}

FolderStatistics listedFolderStats(const HostEnvironment& env, const std::filesystem::path& url,
                                   std::int64_t fastLimit) {
    return withDiskUsage(env, url, walkedFolder(url, fastLimit, nullptr, 0));
}

}  // namespace MacPluginScanner

template <typename Measure>
FolderStatistics ScanStatsCache::memoized(const std::filesystem::path& url, Measure measure) {
    const std::string key = paths::standardized(url);
    {
        const std::lock_guard guard(lock_);
        if (const auto found = cache_.find(key); found != cache_.end()) {
            return found->second;
        }
    }
    // Measured without the lock: two threads may both measure one folder, and
    // both get the same figure.
    const FolderStatistics result = measure();
    const std::lock_guard guard(lock_);
    cache_[key] = result;
    return result;
}

FolderStatistics ScanStatsCache::stats(const std::filesystem::path& url) {
    return memoized(url, [&] { return MacPluginScanner::directoryStats(env_, url, kScanFastLimit); });
}

FolderStatistics ScanStatsCache::listedFolderStats(const std::filesystem::path& url) {
    return memoized(url,
                    [&] { return MacPluginScanner::listedFolderStats(env_, url, kScanFastLimit); });
}

void ScanStatsCache::remember(const std::filesystem::path& url, const FolderStatistics& stats) {
    const std::string key = paths::standardized(url);
    const std::lock_guard guard(lock_);
    cache_.try_emplace(key, stats);
}

}  // namespace tessavox
