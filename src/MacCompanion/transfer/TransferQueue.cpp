#include "MacCompanion/transfer/TransferQueue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <stdexcept>
#include <string_view>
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

// A destination compared without regard to case: the root, then the folded
// path.
std::string destinationKey(TransferRoot root, const std::string& relativePath) {
    std::string key(1, static_cast<char>(root));
    key += text::lowercased(relativePath);
    return key;
}

// The destinations already queued that a later part of the selection may
// reach again, with whether each is a folder. Only those are kept, so the
// memory of a send does not grow with the files of folders no other selected
// folder merges into.
class VisitedDestinations {
  public:
    [[nodiscard]] bool empty() const { return seen_.empty(); }
    // Whether `key` is queued as a folder; nullopt when it was not kept.
    [[nodiscard]] std::optional<bool> find(const std::string& key) const {
        const auto found = seen_.find(key);
        if (found == seen_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    void add(const std::string& key, bool isDirectory) { seen_.emplace(key, isDirectory); }

  private:
    std::unordered_map<std::string, bool> seen_;
};

// Everything one call of buildTransferQueue accumulates.
struct QueueState {
    QueueState(const HostEnvironment& e, std::string home)
        : env(e), macHome(std::move(home)), queue(e.temporaryDirectory) {}
    const HostEnvironment& env;
    // The home folder as the Mac sees it, for mapping link targets.
    std::string macHome;
    CompactTransferQueue queue;
    std::vector<std::string> warnings;
    // Whether a destination is queued, and as a directory: a later tree may
    // merge into a directory but never put content under a file.
    VisitedDestinations visited;
    // What the tree being walked keeps in `visited`: everything (a later tree
    // covers it, or two names in it differ only by case), or what lies in
    // the destinations of later trees inside it.
    bool recordAll = false;
    std::vector<std::string> recordUnder;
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

bool keysDestinations(const QueueState& state) {
    return !state.visited.empty() || state.recordAll || !state.recordUnder.empty();
}

bool shouldRecord(const QueueState& state, const std::string& key) {
    if (state.recordAll) {
        return true;
    }
    return std::any_of(state.recordUnder.begin(), state.recordUnder.end(),
                       [&](const std::string& under) {
                           return key.size() >= under.size() &&
                                  key.compare(0, under.size(), under) == 0 &&
                                  (key.size() == under.size() || key[under.size()] == '/');
                       });
}

// Inserts the entry unless its destination was reached before. `key` is its
// destination key, or empty when no destination is kept at this point.
void append(QueueState& state, QueuedFile entry, const std::string& key) {
    if (!key.empty()) {
        if (state.visited.find(key)) {
            return;
        }
        if (shouldRecord(state, key)) {
            state.visited.add(key, entry.isDirectory);
        }
    }
    state.queue.append(entry);
}

std::string keyIfKept(const QueueState& state, TransferRoot root, const std::string& relativePath) {
    return keysDestinations(state) ? destinationKey(root, relativePath) : std::string();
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

bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// "User.dat" in any case. No other letters than ASCII ones fold to these.
bool isUserStateFile(std::string_view relativePath) {
    constexpr std::string_view kName = "user.dat";
    const auto slash = relativePath.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    return asciiEqualIgnoringCase(name, kName);
}

// `attributes` is null when the item's attributes could not be read.
void appendFile(QueueState& state, const EnqueueTreeOptions& tree, const std::string& relativePath,
                const std::string& sourcePath, const folders::EntryAttributes* attributes,
                const std::string& key) {
    QueuedFile entry = entryAt(tree, relativePath, sourcePath);
    if (attributes != nullptr) {
        entry.size = attributes->size;
        entry.mtime = systemcalls::secondsSince1970(attributes->mtime);
    }
    // Per-user state files must never replace what the device already holds.
    entry.preserveIfExists =
        tree.preserveExisting || isUserStateFile(relativePath);
    append(state, std::move(entry), key);
}

void appendDirectory(QueueState& state, const EnqueueTreeOptions& tree,
                     const std::string& relativePath, const std::string& sourcePath,
                     const std::string& key) {
    QueuedFile entry = entryAt(tree, relativePath, sourcePath);
    entry.isDirectory = true;
    append(state, std::move(entry), key);
}


void enqueueLink(QueueState& state, const EnqueueTreeOptions& tree, const std::string& relativePath,
                 const std::string& sourcePath, const std::string& key) {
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
    append(state, std::move(entry), key);
}

struct DirectoryItem {
    std::string name;
    folders::EntryAttributes attributes;  // attributes.read false: unreadable
};

// Whether two of the names differ only by case. Most folders hold only ASCII
// names, compared by a hash of their folded letters without copying them.
bool namesDifferOnlyByCase(const std::vector<DirectoryItem>& items) {
    const bool ascii = std::all_of(items.begin(), items.end(), [](const DirectoryItem& item) {
        return std::none_of(item.name.begin(), item.name.end(),
                            [](char c) { return (c & 0x80) != 0; });
    });
    if (!ascii) {
        std::unordered_set<std::string> folded;
        return std::any_of(items.begin(), items.end(), [&](const DirectoryItem& item) {
            return !folded.insert(text::lowercased(item.name)).second;
        });
    }
    std::vector<std::pair<std::size_t, std::size_t>> hashes;  // hash, item
    hashes.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t h = 14695981039346656037ull;
        for (const char c : items[i].name) {
            h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) *
                1099511628211ull;
        }
        hashes.emplace_back(h, i);
    }
    std::sort(hashes.begin(), hashes.end());
    for (std::size_t k = 1; k < hashes.size(); ++k) {
        if (hashes[k].first == hashes[k - 1].first &&
            asciiEqualIgnoringCase(items[hashes[k].second].name, items[hashes[k - 1].second].name)) {
            return true;
        }
    }
    return false;
}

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
    const std::string key = keyIfKept(state, tree.root, relativePath);
    if (const auto seen = key.empty() ? std::nullopt : state.visited.find(key)) {
        // A folder reached again merges into the one already queued, so a
        // second source adds what the first lacks at every depth.
        if (isDirectory && *seen) {
            walk(state, tree, sourcePath, relativePath);
        }
        return;
    }
    if (isLink) {
        enqueueLink(state, tree, relativePath, sourcePath, key);
    } else if (isDirectory) {
        appendDirectory(state, tree, relativePath, sourcePath, key);
        walk(state, tree, sourcePath, relativePath);
    } else if (!a.read) {
        appendFile(state, tree, relativePath, sourcePath, nullptr, key);
    } else if (S_ISREG(a.mode)) {
        appendFile(state, tree, relativePath, sourcePath, &a, key);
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
    // Two names that differ only by case reach one destination: from here on
    // the tree keeps what it queues, so the second merges into the first as
    // it would into another tree's.
    if (!state.recordAll && namesDifferOnlyByCase(*items)) {
        state.recordAll = true;
    }
    for (const auto& item : *items) {
        walkItem(state, tree, folderPath, folderRelativePath, item);
    }
}


void enqueueTree(QueueState& state, const EnqueueTreeOptions& tree) {
    const std::string base = proto::standardizedPath(tree.srcURL.string());
    struct stat st {};
    if (base.empty() || ::lstat(base.c_str(), &st) != 0) {
        return;  // a missing source sends nothing
    }
    const std::string key = keyIfKept(state, tree.root, tree.destPrefix);
    const auto seen = key.empty() ? std::nullopt : state.visited.find(key);
    if (S_ISLNK(st.st_mode)) {
        if (!seen) {
            enqueueLink(state, tree, tree.destPrefix, base, key);
        }
        return;
    }
    // An empty prefix names the root itself, which is no entry of its own.
    const bool hasPrefix = !tree.destPrefix.empty();
    if (S_ISDIR(st.st_mode)) {
        if (hasPrefix) {
            appendDirectory(state, tree, tree.destPrefix, base, key);
        }
        if (!seen || *seen) {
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
        appendFile(state, tree, tree.destPrefix, base, &a, key);
    }
}

// The trees of the selection in the order they are queued: each plug-in's
// bundle, then its included folders and their extra sources.
std::vector<EnqueueTreeOptions> treesOf(const QueueState& state,
                                        const std::vector<DiscoveredMacPlugin>& plugins) {
    std::vector<EnqueueTreeOptions> trees;
    for (const auto& plugin : plugins) {
        EnqueueTreeOptions bundle;
        bundle.srcURL = plugin.bundleURL;
        bundle.root = TransferRoot::plugins;
        bundle.destPrefix = plugin.bundleName;
        // Compared with link targets, which are Mac paths too.
        bundle.sourceBundleRootPath =
            state.env.macPathOf(proto::standardizedPath(plugin.bundleURL.string()));
        bundle.bundleName = plugin.bundleName;
        bundle.displayLabel = plugin.displayName;
        trees.push_back(std::move(bundle));

        for (const auto& folder : plugin.includedAssetFolders()) {
            EnqueueTreeOptions source;
            source.root = TransferRoot::library;
            source.preserveExisting = folder.preserveExistingFiles;
            source.displayLabel = plugin.displayName + " \u2014 " + folder.title;
            source.srcURL = folder.sourceURL;
            source.destPrefix = folder.destinationLibrarySubpath;
            trees.push_back(source);
            for (const auto& extra : folder.extraSources) {
                source.srcURL = extra.sourceURL;
                source.destPrefix = extra.destinationLibrarySubpath;
                trees.push_back(source);
            }
        }
    }
    return trees;
}

// What each tree must keep of what it queues for the trees after it.
struct TreeRecording {
    bool skip = false;  // the same source to the same destination as an earlier tree
    bool all = false;
    std::vector<std::string> under;
};

// A tree is kept whole when a later tree's destination is its own or lies
// above it; otherwise only what lies in later trees' destinations inside it.
// A tree repeating an earlier one (a vendor's folder shared by its plug-ins)
// would add nothing and is passed over.
std::vector<TreeRecording> recordingOf(const std::vector<EnqueueTreeOptions>& trees) {
    std::vector<TreeRecording> out(trees.size());
    std::vector<std::string> keys(trees.size());
    std::unordered_set<std::string> identities;
    std::unordered_map<std::string, std::size_t> lastWithKey;
    std::vector<std::pair<std::string, std::size_t>> sorted;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        keys[i] = destinationKey(trees[i].root, trees[i].destPrefix);
        std::string identity = keys[i];
        identity.push_back('\0');
        identity += proto::standardizedPath(trees[i].srcURL.string());
        if (!identities.insert(std::move(identity)).second) {
            out[i].skip = true;
            continue;
        }
        lastWithKey[keys[i]] = i;
        sorted.emplace_back(keys[i], i);
    }
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < trees.size(); ++i) {
        if (out[i].skip) {
            continue;
        }
        const std::string& key = keys[i];
        auto later = [&](const std::string& k) {
            const auto found = lastWithKey.find(k);
            return found != lastWithKey.end() && found->second > i;
        };
        // The same destination, the root, or a folder above it.
        bool all = later(key) || later(key.substr(0, 1));
        for (std::size_t at = key.find('/', 1); !all && at != std::string::npos;
             at = key.find('/', at + 1)) {
            all = later(key.substr(0, at));
        }
        if (key.size() == 1) {
            // The root itself: any later tree of the same root lies inside.
            all = std::any_of(sorted.begin(), sorted.end(), [&](const auto& other) {
                return other.second > i && other.first[0] == key[0];
            });
        }
        out[i].all = all;
        if (all) {
            continue;
        }
        // Later trees inside this one: keys from KEY + "/" up to KEY + "0".
        const std::string from = key + "/";
        for (auto it = std::lower_bound(sorted.begin(), sorted.end(),
                                        std::make_pair(from, std::size_t{0}));
             it != sorted.end() && it->first.compare(0, from.size(), from) == 0; ++it) {
            if (it->second > i) {
                out[i].under.push_back(it->first);
            }
        }
    }
    return out;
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
    const auto trees = treesOf(state, plugins);
    const auto recording = recordingOf(trees);
    for (std::size_t i = 0; i < trees.size(); ++i) {
        if (recording[i].skip) {
            continue;
        }
        state.recordAll = recording[i].all;
        state.recordUnder = recording[i].under;
        enqueueTree(state, trees[i]);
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
