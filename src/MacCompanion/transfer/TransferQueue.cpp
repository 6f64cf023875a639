#include "MacCompanion/transfer/TransferQueue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "MacCompanion/outbound/MacLinkTargets.hpp"
#include "MacCompanion/outbound/TransferWarnings.hpp"
#include "MacCompanion/platform/FolderListing.hpp"
#include "MacCompanion/platform/SystemCalls.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/CompactTransferQueue.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox {
namespace {

namespace proto = TessavoxTransferProtocol;
using proto::TransferRoot;

// A destination compared without regard to case.
struct DestinationKey {
    TransferRoot root = TransferRoot::plugins;
    std::string folded;
    std::size_t hash = 0;
};

DestinationKey visitedKey(TransferRoot root, const std::string& relativePath) {
    DestinationKey key{root, text::lowercased(relativePath), 0};
    key.hash = std::hash<std::string>{}(key.folded) * 31 + static_cast<std::size_t>(root);
    return key;
}

// The destinations already queued: an open-addressing table of each entry's
// hash and position, 24 bytes an entry at most. The paths themselves live in
// the queue, so a selection of many preset files does not hold every path
// twice.
class VisitedDestinations {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    explicit VisitedDestinations(const CompactTransferQueue& queue) : queue_(queue) {}

    // The position of the queued entry at `key`, or kNone.
    [[nodiscard]] std::size_t find(const DestinationKey& key) const {
        if (positions_.empty()) {
            return kNone;
        }
        const std::size_t mask = positions_.size() - 1;
        for (std::size_t i = key.hash & mask; positions_[i] != kEmpty; i = (i + 1) & mask) {
            if (hashes_[i] == key.hash && queue_.root(positions_[i]) == key.root &&
                text::lowercased(queue_.relativePath(positions_[i])) == key.folded) {
                return positions_[i];
            }
        }
        return kNone;
    }
    void add(const DestinationKey& key, std::size_t position) {
        if (position >= kEmpty) {
            throw std::length_error("The transfer queue is too large.");
        }
        if ((count_ + 1) * 2 > positions_.size()) {
            grow();
        }
        insert(key.hash, static_cast<std::uint32_t>(position));
        ++count_;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    void insert(std::size_t hash, std::uint32_t position) {
        const std::size_t mask = positions_.size() - 1;
        std::size_t i = hash & mask;
        while (positions_[i] != kEmpty) {
            i = (i + 1) & mask;
        }
        hashes_[i] = hash;
        positions_[i] = position;
    }
    void grow() {
        std::vector<std::size_t> hashes = std::move(hashes_);
        std::vector<std::uint32_t> positions = std::move(positions_);
        const std::size_t capacity = std::max<std::size_t>(1024, positions.size() * 2);
        hashes_.assign(capacity, 0);
        positions_.assign(capacity, kEmpty);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] != kEmpty) {
                insert(hashes[i], positions[i]);
            }
        }
    }

    const CompactTransferQueue& queue_;
    std::vector<std::size_t> hashes_;
    std::vector<std::uint32_t> positions_;
    std::size_t count_ = 0;
};

// Everything one call of buildTransferQueue accumulates.
struct QueueState {
    QueueState(const HostEnvironment& e, std::string home) : env(e), macHome(std::move(home)) {}
    const HostEnvironment& env;
    // The home folder as the Mac sees it, for mapping link targets.
    std::string macHome;
    CompactTransferQueue queue;
    std::vector<std::string> warnings;
    // Whether a destination is queued, and as a directory: a later tree may
    // merge into a directory but never put content under a file.
    VisitedDestinations visited{queue};
};

struct EnqueueTreeOptions {
    std::filesystem::path srcURL;
    TransferRoot root = TransferRoot::plugins;
    std::string destPrefix;
    bool preserveExisting = false;
    std::optional<std::string> sourceBundleRootPath;  // Mac view, plugins root only
    std::optional<std::string> bundleName;            // plugins root only
    std::string displayLabel;
};

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinedPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// Inserts the entry unless its destination was reached before.
void append(QueueState& state, QueuedFile entry) {
    const DestinationKey key = visitedKey(entry.root, entry.relativePath);
    if (state.visited.find(key) == VisitedDestinations::kNone) {
        state.visited.add(key, state.queue.size());
        state.queue.append(entry);
    }
}

QueuedFile entryAt(const EnqueueTreeOptions& tree, const std::string& relativePath,
                   const std::string& sourcePath) {
    QueuedFile entry;
    entry.root = tree.root;
    entry.relativePath = relativePath;
    entry.sourceURL = sourcePath;
    entry.displayLabel = tree.displayLabel;
    return entry;
}

// `attributes` is null when the item's attributes could not be read.
void appendFile(QueueState& state, const EnqueueTreeOptions& tree, const std::string& relativePath,
                const std::string& sourcePath, const folders::EntryAttributes* attributes) {
    QueuedFile entry = entryAt(tree, relativePath, sourcePath);
    if (attributes != nullptr) {
        entry.size = attributes->size;
        entry.mtime = systemcalls::secondsSince1970(attributes->mtime);
    }
    // Per-user state files must never replace what the device already holds.
    entry.preserveIfExists =
        tree.preserveExisting || text::lowercased(lastComponent(relativePath)) == "user.dat";
    append(state, std::move(entry));
}

void appendDirectory(QueueState& state, const EnqueueTreeOptions& tree,
                     const std::string& relativePath, const std::string& sourcePath) {
    QueuedFile entry = entryAt(tree, relativePath, sourcePath);
    entry.isDirectory = true;
    append(state, std::move(entry));
}


void enqueueLink(QueueState& state, const EnqueueTreeOptions& tree, const std::string& relativePath,
                 const std::string& sourcePath) {
    const std::string name = lastComponent(sourcePath);
    const auto raw = readLinkTarget(sourcePath);
    if (!raw) {
        state.warnings.push_back("Skipped unreadable shortcut '" + name + "'.");
        return;
    }
    proto::SymlinkRewrite link;
    link.rawTarget = macViewOfLinkTarget(state.env, *raw);
    link.root = tree.root;
    link.destRelativePath = relativePath;
    link.homeDirectoryPath = state.macHome;
    link.sourceBundleRootPath = tree.sourceBundleRootPath;
    link.bundleName = tree.bundleName;
    auto target = proto::rewriteMacSymlinkTarget(link);
    if (!target) {
        state.warnings.push_back("Skipped shortcut '" + name + "' pointing outside macOS Library.");
        return;
    }
    QueuedFile entry = entryAt(tree, relativePath, sourcePath);
    entry.isSymlink = true;
    entry.symlinkTarget = std::move(target);
    append(state, std::move(entry));
}

struct DirectoryItem {
    std::string name;
    folders::EntryAttributes attributes;  // attributes.read false: unreadable
};

// The folder's items with their attributes (links not followed), in the order
// the file system lists them. Folders and links are known from the listing;
// the other items' attributes are read in one batch. The folder is closed
// before its children are visited, so the depth of a tree never costs open
// descriptors.
std::optional<std::vector<DirectoryItem>> readDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<folders::FolderEntry> entries;
    const bool listed = folders::readFolder(fd, entries);
    if (!listed && entries.empty()) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<DirectoryItem> items(entries.size());
    std::vector<const char*> names;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DirectoryItem& item = items[i];
        item.name = std::move(entries[i].name);
        switch (entries[i].kind) {
            case folders::EntryKind::directory:
                item.attributes.read = true;
                item.attributes.mode = S_IFDIR;
                break;
            case folders::EntryKind::link:
                item.attributes.read = true;
                item.attributes.mode = S_IFLNK;
                break;
            default:
                names.push_back(item.name.c_str());
                asked.push_back(i);
        }
    }
    std::vector<folders::EntryAttributes> attributes;
    folders::readAttributes(fd, names, attributes);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        items[asked[k]].attributes = attributes[k];
    }
    ::close(fd);
    return items;
}

void walk(QueueState& state, const EnqueueTreeOptions& tree, const std::string& folderPath,
          const std::string& folderRelativePath);

void walkItem(QueueState& state, const EnqueueTreeOptions& tree, const std::string& folderPath,
              const std::string& folderRelativePath, const DirectoryItem& item) {
    if (proto::shouldSkipTransferEntry(item.name)) {
        return;
    }
    const std::string relativePath = joinedPath(folderRelativePath, item.name);
    const std::string sourcePath = folderPath + "/" + item.name;
    const folders::EntryAttributes& a = item.attributes;
    const bool isLink = a.read && S_ISLNK(a.mode);
    const bool isDirectory = a.read && S_ISDIR(a.mode);
    if (const std::size_t seen = state.visited.find(visitedKey(tree.root, relativePath));
        seen != VisitedDestinations::kNone) {
        // A folder reached again merges into the one already queued, so a
        // second source adds what the first lacks at every depth.
        if (isDirectory && state.queue.isDirectory(seen)) {
            walk(state, tree, sourcePath, relativePath);
        }
        return;
    }
    if (isLink) {
        enqueueLink(state, tree, relativePath, sourcePath);
    } else if (isDirectory) {
        appendDirectory(state, tree, relativePath, sourcePath);
        walk(state, tree, sourcePath, relativePath);
    } else if (!a.read) {
        appendFile(state, tree, relativePath, sourcePath, nullptr);
    } else if (S_ISREG(a.mode)) {
        appendFile(state, tree, relativePath, sourcePath, &a);
    }
    // Sockets, FIFOs and device nodes have no content to send.
}

// Unreadable folders are passed over without a warning.
void walk(QueueState& state, const EnqueueTreeOptions& tree, const std::string& folderPath,
          const std::string& folderRelativePath) {
    const auto items = readDirectory(folderPath);
    if (!items) {
        return;
    }
    for (const auto& item : *items) {
        walkItem(state, tree, folderPath, folderRelativePath, item);
    }
}

bool isVisitedNonDirectory(const QueueState& state, const DestinationKey& key) {
    const std::size_t seen = state.visited.find(key);
    return seen != VisitedDestinations::kNone && !state.queue.isDirectory(seen);
}

void enqueueTree(QueueState& state, const EnqueueTreeOptions& tree) {
    const std::string base = proto::standardizedPath(tree.srcURL.string());
    struct stat st {};
    if (base.empty() || ::lstat(base.c_str(), &st) != 0) {
        return;  // a missing source sends nothing
    }
    const DestinationKey key = visitedKey(tree.root, tree.destPrefix);
    const bool isNew = state.visited.find(key) == VisitedDestinations::kNone;
    if (S_ISLNK(st.st_mode)) {
        if (isNew) {
            enqueueLink(state, tree, tree.destPrefix, base);
        }
        return;
    }
    // An empty prefix names the root itself, which is no entry of its own.
    const bool hasPrefix = !tree.destPrefix.empty();
    if (S_ISDIR(st.st_mode)) {
        if (hasPrefix) {
            appendDirectory(state, tree, tree.destPrefix, base);
        }
        if (!isVisitedNonDirectory(state, key)) {
            walk(state, tree, base, tree.destPrefix);
        }
        return;
    }
    if (S_ISREG(st.st_mode) && hasPrefix && !proto::shouldSkipTransferEntry(lastComponent(base))) {
        folders::EntryAttributes a;
        a.read = true;
        a.mode = st.st_mode;
        a.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        a.mtime = systemcalls::modificationTime(st);
        appendFile(state, tree, tree.destPrefix, base, &a);
    }
}

void enqueuePlugin(QueueState& state, const DiscoveredMacPlugin& plugin) {
    EnqueueTreeOptions bundle;
    bundle.srcURL = plugin.bundleURL;
    bundle.root = TransferRoot::plugins;
    bundle.destPrefix = plugin.bundleName;
    // Compared with link targets, which are Mac paths too.
    bundle.sourceBundleRootPath =
        state.env.macPathOf(proto::standardizedPath(plugin.bundleURL.string()));
    bundle.bundleName = plugin.bundleName;
    bundle.displayLabel = plugin.displayName;
    enqueueTree(state, bundle);

    for (const auto& folder : plugin.includedAssetFolders()) {
        EnqueueTreeOptions source;
        source.root = TransferRoot::library;
        source.preserveExisting = folder.preserveExistingFiles;
        source.displayLabel = plugin.displayName + " \u2014 " + folder.title;
        source.srcURL = folder.sourceURL;
        source.destPrefix = folder.destinationLibrarySubpath;
        enqueueTree(state, source);
        for (const auto& extra : folder.extraSources) {
            source.srcURL = extra.sourceURL;
            source.destPrefix = extra.destinationLibrarySubpath;
            enqueueTree(state, source);
        }
    }
}

// The path with its last component removed: "a/b" -> "a", "a" -> "", "/a" -> "/".
std::string parentPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    if (slash == 0) {
        return "/";
    }
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool liesInsideAnother(const std::string& destination,
                       const std::unordered_set<std::string>& destinations) {
    std::string parent = parentPath(destination);
    while (!parent.empty() && parent != "/" && parent != ".") {
        if (destinations.contains(parent)) {
            return true;
        }
        std::string next = parentPath(parent);
        if (next == parent) {
            break;
        }
        parent = std::move(next);
    }
    return false;
}

std::unordered_set<std::string> selectedDestinations(
    const std::vector<DiscoveredMacPlugin>& plugins) {
    std::unordered_set<std::string> destinations;
    for (const auto& plugin : plugins) {
        for (const auto& folder : plugin.includedAssetFolders()) {
            destinations.insert(text::lowercased(folder.destinationLibrarySubpath));
            for (const auto& extra : folder.extraSources) {
                destinations.insert(text::lowercased(extra.destinationLibrarySubpath));
            }
        }
    }
    return destinations;
}

}  // namespace

CompactTransferQueueResult buildCompactTransferQueue(const HostEnvironment& env,
                                                     const std::vector<DiscoveredMacPlugin>& plugins) {
    QueueState state(env, env.macPathOf(proto::standardizedPath(env.home.string())));
    for (const auto& plugin : plugins) {
        enqueuePlugin(state, plugin);
    }
    return {std::move(state.queue), deduplicatedWarnings(state.warnings)};
}

TransferQueueResult buildTransferQueue(const HostEnvironment& env,
                                       const std::vector<DiscoveredMacPlugin>& plugins) {
    auto built = buildCompactTransferQueue(env, plugins);
    return {built.queue.expanded(), std::move(built.warnings)};
}

std::uint64_t deduplicatedTotalBytes(const std::vector<DiscoveredMacPlugin>& plugins) {
    const auto destinations = selectedDestinations(plugins);
    std::unordered_set<std::string> countedFolders;
    std::uint64_t total = 0;
    for (const auto& plugin : plugins) {
        // Bundles always count, even two records of one bundle path.
        total += plugin.bundleSizeBytes;
        for (const auto& folder : plugin.includedAssetFolders()) {
            if (!countedFolders.insert(text::lowercased(folder.id)).second) {
                continue;
            }
            // Extra sources add nothing: their bytes are part of the folder's size.
            if (!liesInsideAnother(text::lowercased(folder.destinationLibrarySubpath),
                                   destinations)) {
                total += folder.sizeBytes;
            }
        }
    }
    return total;
}

}  // namespace tessavox
