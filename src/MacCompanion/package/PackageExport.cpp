/*
 * Builds the package in three passes over one list of source trees. Listing turns each plug-in
 * into trees and gives them numbered parts, grouping finds trees whose places in the package
 * overlap, and planning walks the sources and records one entry per folder, file or link in a
 * scratch file. The archive writer then reads those entries back and packs them under a temporary
 * name, which is renamed at the end. A part number is an index into the list of status texts; it
 * travels with each entry, so progress reports can name what is being packed. The passes must run
 * in that order, since each relies on indexes the one before has fixed.
 */
#include "MacCompanion/package/PackageExport.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "MacCompanion/outbound/TransferWarnings.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "MacCompanion/package/PackageExportParts.hpp"
#include "MacCompanion/package/PackagePlan.hpp"
#include "MacCompanion/package/ScratchFile.hpp"
#include "MacCompanion/package/StagedPackageExport.hpp"
#include "MacCompanion/platform/SystemCalls.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox {
namespace packageexport {
namespace {

namespace fs = std::filesystem;
namespace proto = TessavoxTransferProtocol;
using proto::TransferRoot;

// One source folder (or file) copied to one place in the package.
struct Tree {
    fs::path source;
    std::string name;  // where it goes in the package
    MergeTarget target;
    std::string relativePath;
    // Index into the worker's statuses_, copied onto each entry this tree plans.
    std::size_t part = 0;
    bool bundle = false;  // replaces whatever an earlier bundle put at `name`
    // Index of the tree that stands for the whole group; groupTrees() fills it in, and until then
    // it means nothing.
    std::size_t group = 0;
};

// The folders above `name`, outermost first.
std::vector<std::string> parentsOf(const std::string& name) {
    std::vector<std::string> parents;
    // For "Library/A/B" this gives "Library" and then "Library/A". The name itself is left out,
    // and a name without a slash gives an empty list.
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        parents.push_back(name.substr(0, slash));
    }
    return parents;
}

// The planned entries in order, kept in a nameless file beside the package
// rather than in memory, then read back by the archive writer; the manifest
// comes last.
class PlannedEntries final : public PackageEntrySource {
  public:
    explicit PlannedEntries(const fs::path& folder) : file_(folder) {}

    // Writes one record whose field order next() must read back exactly, so a change here needs
    // the same change there. The entry's `content` is not recorded, so an entry that carries its
    // bytes in memory has to go through setLast() instead.
    void add(const PackageArchiveEntry& e) {
        record_.clear();
        put(static_cast<std::uint64_t>(e.kind));
        put(e.permissions);
        put(static_cast<std::uint64_t>(e.mtime));
        put(e.size);
        put(e.part);
        put(e.name);
        put(e.source);
        put(e.linkTarget);
        file_.append(record_.data(), record_.size());
        // Folders and links add nothing, so the total counts file data alone. It becomes the
        // divisor for the progress fraction.
        if (e.kind == ZipEntryKind::file) {
            fileBytes_ += e.size;
        }
        lastPart_ = e.part;
    }
    void setLast(PackageArchiveEntry manifest) { last_ = std::move(manifest); }

    // The bytes of every planned file, and the part of the last entry.
    [[nodiscard]] std::uint64_t fileBytes() const { return fileBytes_; }
    [[nodiscard]] std::size_t lastPart() const { return lastPart_; }

    // Hands out the recorded entries in the order they were added, then the entry given to
    // setLast() once, and then returns false. A record that ends after its leading kind throws, so
    // a damaged plan does not pass for a shorter package.
    bool next(PackageArchiveEntry& e) override {
        std::uint64_t kind = 0;
        if (!get(kind)) {
            if (!last_) {
                return false;
            }
            e = std::move(*last_);
            last_.reset();
            return true;
        }
        std::uint64_t permissions = 0;
        std::uint64_t mtime = 0;
        std::uint64_t part = 0;
        // Clears what the caller's object still holds from the previous call, including `content`,
        // which no record sets.
        e = PackageArchiveEntry{};
        if (!get(permissions) || !get(mtime) || !get(e.size) || !get(part) || !get(e.name) ||
            !get(e.source) || !get(e.linkTarget)) {
            throw PackageArchiveError("The export's list of entries was cut short.", EIO);
        }
        e.kind = static_cast<ZipEntryKind>(kind);
        e.permissions = static_cast<std::uint32_t>(permissions);
        e.mtime = static_cast<std::int64_t>(mtime);
        e.part = static_cast<std::size_t>(part);
        return true;
    }

  private:
    // Numbers are stored as eight bytes in the machine's own byte order. That is enough because
    // the same process reads them back.
    void put(std::uint64_t v) {
        const auto* bytes = reinterpret_cast<const char*>(&v);
        record_.append(bytes, sizeof v);
    }
    // The length goes first so that the text may hold any byte. "abc" takes 8 + 3 = 11 bytes, and
    // an empty text takes 8.
    void put(const std::string& text) {
        put(static_cast<std::uint64_t>(text.size()));
        record_.append(text);
    }
    // Copies exactly `length` bytes or returns false. A value may straddle two chunks: with 3
    // bytes left in the buffer, an eight-byte number takes those 3, refills, and takes the other
    // 5.
    bool fetch(void* data, std::size_t length) {
        auto* out = static_cast<char*>(data);
        while (length > 0) {
            if (readAt_ == readBuffer_.size()) {
                readBuffer_.resize(kReadChunk);
                // Shrinks the buffer to what was really read, so that its size marks the end of
                // valid data. An empty buffer then means the file has ended.
                readBuffer_.resize(file_.read(readBuffer_.data(), readBuffer_.size()));
                readAt_ = 0;
                if (readBuffer_.empty()) {
                    return false;
                }
            }
            const std::size_t n = std::min(length, readBuffer_.size() - readAt_);
            std::memcpy(out, readBuffer_.data() + readAt_, n);
            out += n;
            readAt_ += n;
            length -= n;
        }
        return true;
    }
    bool get(std::uint64_t& v) { return fetch(&v, sizeof v); }
    bool get(std::string& text) {
        std::uint64_t size = 0;
        // The length is checked before the resize, so a damaged record cannot ask for a huge
        // allocation. The limit is 1,048,576 bytes for each text.
        if (!get(size) || size > kMaxText) {
            return false;
        }
        text.resize(static_cast<std::size_t>(size));
        return fetch(text.data(), text.size());
    }

    static constexpr std::size_t kReadChunk = 256 * 1024;
    static constexpr std::uint64_t kMaxText = 1 << 20;
    ScratchFile file_;
    std::string record_;
    std::vector<char> readBuffer_;
    std::size_t readAt_ = 0;
    std::uint64_t fileBytes_ = 0;
    std::size_t lastPart_ = 0;
    std::optional<PackageArchiveEntry> last_;
};

// Packs straight from the source files: the entries are planned by the same
// merge, skip and link rules as the staging copy, then read and compressed
// once. A source whose place in the package no other source shares is walked
// straight into the plan; only sources whose places nest or coincide are
// merged in memory, file by file. Statuses follow the part whose entries are
// being written.
class PlannedExportWorker {
  public:
    // Only a reference to the options is kept, so they must outlive the worker. A destination that
    // is a bare file name has an empty parent path, and "." then stands for its folder.
    explicit PlannedExportWorker(const PackageExportOptions& options)
        : options_(options),
          macHome_(options.env.macPathOf(proto::standardizedPath(options.env.home.string()))),
          folder_(options.destinationURL.parent_path().empty() ? fs::path(".")
                                                              : options.destinationURL.parent_path()) {}

    // Meant to be called once per worker, because the lists it fills are members that are not
    // cleared at the start. An unusable destination is refused before any source is looked at.
    PackageExportResult run() {
        refuseUnusableDestination(options_.destinationURL);
        proto::PackageManifest manifest;
        for (const auto& plugin : options_.plugins) {
            listTrees(plugin);
            manifest.plugins.push_back(manifestEntry(plugin));
        }
        checkCancelled();
        groupTrees();
        PlannedEntries planned(folder_);
        try {
            plan(planned);
        } catch (const PackageArchiveError& error) {
            throw PackageExportError(kPackageArchiveErrorCode, archiveFailure(error, options_.destinationURL));
        }
        checkCancelled();
        manifest.schemaVersion = 1;
        manifest.createdAt = secondsSince2001();
        manifest.sourceMacName = options_.macName;
        PackageArchiveEntry manifestFile;
        manifestFile.name = "manifest.json";
        manifestFile.content = manifest.encoded();
        manifestFile.size = manifestFile.content->size();
        // The manifest's own date counts from 2001, but entry times count from 1970 like those of
        // the source files, so the offset is added here.
        manifestFile.mtime = static_cast<std::int64_t>(secondsSince2001() + proto::kReferenceDateOffsetSeconds);
        // Pushed after every copy status, which makes the manifest's part the highest number.
        // pack() relies on this when it compares parts and when it shows the statuses that are
        // still due.
        statuses_.push_back(kCompressingStatus);
        manifestFile.part = statuses_.size() - 1;
        return pack(planned, std::move(manifestFile));
    }

  private:
    static constexpr const char* kCompressingStatus = "Compressing .tessavox package\u2026";
    // Packing alone brings the fraction to 0.97 at most. 1.0 is reported only after the finished
    // package has been moved into place.
    static constexpr double kPackingShare = 0.97;
    // Owner given to folders in a merge plan that belong to no tree; mergeGroup() drops them from
    // its result.
    static constexpr std::size_t kNoTree = SIZE_MAX;

    // Where the walk of one tree puts what it finds.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void addFolder(const std::string& name) = 0;
        virtual void add(PackageArchiveEntry entry) = 0;
    };

    // Straight into the plan: the tree's place is its own.
    class DirectSink final : public Sink {
      public:
        DirectSink(PlannedExportWorker& worker, PlannedEntries& planned, const Tree& tree)
            : worker_(worker), planned_(planned), tree_(tree) {}
        // The folders above the tree must be planned before its first entry, so reach() runs ahead
        // of the add.
        void addFolder(const std::string& name) override {
            reach(name);
            planned_.add(folderEntry(name, tree_.part));
        }
        void add(PackageArchiveEntry entry) override {
            reach(entry.name);
            entry.part = tree_.part;
            planned_.add(entry);
        }

      private:
        // planTree() reports a tree's own place before anything below it, so this is the moment
        // the parents are due. A missing source never gets here and so leaves no empty parent
        // folders in the package.
        void reach(const std::string& name) {
            if (name == tree_.name) {
                worker_.addParents(planned_, parentsOf(tree_.name), tree_.part);
            }
        }
        PlannedExportWorker& worker_;
        PlannedEntries& planned_;
        const Tree& tree_;
    };

    // Into the in-memory plan of the trees whose places overlap.
    class MergingSink final : public Sink {
      public:
        MergingSink(PackagePlan& plan, std::size_t tree) : plan_(plan), tree_(tree) {}
        // The tree's index goes in as the owner, not its part number. mergeGroup() gets it back
        // from take(), and plan() turns it into a part.
        void addFolder(const std::string& name) override { plan_.addFolder(name, tree_); }
        void add(PackageArchiveEntry entry) override { plan_.add(std::move(entry), tree_); }

      private:
        PackagePlan& plan_;
        std::size_t tree_;
    };

    // A group's merged entries, handed out tree by tree.
    struct MergedGroup {
        // `entries` and `trees` run in parallel: trees[k] is the index of the tree that owns
        // entries[k]. `next` is the first entry not yet handed out.
        std::vector<PackageArchiveEntry> entries;
        std::vector<std::size_t> trees;
        std::size_t next = 0;
    };

    static PackageArchiveEntry folderEntry(const std::string& name, std::size_t part) {
        PackageArchiveEntry entry;
        entry.kind = ZipEntryKind::folder;
        entry.name = name;
        // As a folder made by the export: the usual mode, the time it was made.
        entry.permissions = 0755;
        entry.mtime = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
        entry.part = part;
        return entry;
    }

    void checkCancelled() const {
        if (options_.cancelToken) {
            options_.cancelToken->throwIfCancelled();
        }
    }

    std::size_t startPart(std::string status) {
        statuses_.push_back(std::move(status));
        return statuses_.size() - 1;
    }

    // Takes one part for the bundle and one for each included asset folder, so a plug-in with two
    // included folders takes three. The bundle's part is taken even if no bundle tree is listed,
    // and pack() still shows its status.
    void listTrees(const DiscoveredMacPlugin& plugin) {
        checkCancelled();
        const std::size_t part = startPart("Copying " + plugin.displayName + "\u2026");
        // An empty bundle name would map to "Plugins" itself, and as a bundle it would then
        // replace the whole root. Such a plug-in gets no bundle tree, but its asset folders are
        // still listed.
        if (const auto bundle = stagingDestination("Plugins", plugin.bundleName);
            bundle && !plugin.bundleName.empty()) {
            Tree tree;
            tree.source = plugin.bundleURL;
            tree.name = *bundle;
            tree.target.bundleRootPath =
                options_.env.macPathOf(proto::standardizedPath(plugin.bundleURL.string()));
            tree.target.bundleName = plugin.bundleName;
            tree.relativePath = plugin.bundleName;
            tree.part = part;
            tree.bundle = true;
            trees_.push_back(std::move(tree));
        }
        for (const auto& folder : plugin.includedAssetFolders()) {
            checkCancelled();
            const std::size_t folderPart = startPart("Copying " + plugin.displayName + " \u2014 " +
                                                     folder.title + "\u2026");
            // A folder's main source and its extra sources share one part, so they are reported
            // under a single status.
            std::vector<AssetSourceEntry> sources{
                {folder.sourceURL, folder.destinationLibrarySubpath}};
            sources.insert(sources.end(), folder.extraSources.begin(), folder.extraSources.end());
            for (const auto& source : sources) {
                // Plug-ins may share asset folders. The set lasts for the whole export, so the
                // same source going to the same place is listed once, under the first plug-in that
                // names it. The same source with another destination is another pair and is listed
                // again. Both halves are lowercased, so spellings that differ only in case count
                // as equal.
                const std::string key =
                    text::lowercased(proto::standardizedPath(source.sourceURL.string())) + "->" +
                    text::lowercased(source.destinationLibrarySubpath);
                if (!copiedPairs_.insert(key).second) {
                    continue;
                }
                // A subpath that would leave the package's root is not followed.
                if (const auto name = stagingDestination("Library", source.destinationLibrarySubpath)) {
                    Tree tree;
                    tree.source = source.sourceURL;
                    tree.name = *name;
                    tree.target = MergeTarget{TransferRoot::library, {}, {}};
                    tree.relativePath = source.destinationLibrarySubpath;
                    tree.part = folderPart;
                    trees_.push_back(std::move(tree));
                }
            }
        }
    }

    // Trees whose places nest or coincide share a group: one merged in memory.
    void groupTrees() {
        // Each tree starts as a group of its own, and the groups are joined by pointing one
        // representative at another.
        std::vector<std::size_t> parent(trees_.size());
        for (std::size_t i = 0; i < parent.size(); ++i) {
            parent[i] = i;
        }
        const auto find = [&](std::size_t i) {
            while (parent[i] != i) {
                // Points each visited tree at its grandparent, which keeps the chains short for
                // later lookups.
                i = parent[i] = parent[parent[i]];
            }
            return i;
        };
        std::map<std::string, std::size_t> byName;
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            // emplace() keeps the first tree at a name. Later trees with the same name find that
            // one in the next loop and join it.
            byName.emplace(trees_[i].name, i);
        }
        // Looking upwards is enough, because of two nested places the deeper one always finds the
        // other. With "Library/A" (0), "Library/A/B" (1) and "Library/C" (2), tree 1 finds
        // "Library/A" and joins tree 0, while tree 2 finds only itself and stays alone.
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            auto candidates = parentsOf(trees_[i].name);
            candidates.push_back(trees_[i].name);
            for (const auto& name : candidates) {
                if (const auto it = byName.find(name); it != byName.end()) {
                    parent[find(i)] = find(it->second);
                }
            }
        }
        merged_.assign(trees_.size(), false);
        reachedRoot_.assign(trees_.size(), false);
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            trees_[i].group = find(i);
            // Members are added in rising order, so back() is the last of the group to be planned.
            // plan() uses that to know when a group can be freed.
            members_[trees_[i].group].push_back(i);
        }
        // Needs a loop of its own, because a group's size is known only once every tree has been
        // put in its group.
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            // A tree at one of the package's roots merges with the root folder.
            merged_[i] = members_[trees_[i].group].size() > 1 || trees_[i].name == "Plugins" ||
                         trees_[i].name == "Library";
        }
    }

    // The package's two roots come first whatever is planned.
    void plan(PlannedEntries& planned) {
        for (const char* root : {"Plugins", "Library"}) {
            planned.add(folderEntry(root, 0));
            // Recorded as planned so that addParents() does not add the roots a second time.
            folders_.insert(root);
        }
        std::map<std::size_t, MergedGroup> groups;
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            checkCancelled();
            const Tree& tree = trees_[i];
            if (!merged_[i]) {
                DirectSink sink(*this, planned, tree);
                planTree(tree.source, tree.name, tree, tree.relativePath, sink, warnings_);
                continue;
            }
            auto found = groups.find(tree.group);
            if (found == groups.end()) {
                // The whole group is merged when its first tree comes up, because a later tree can
                // still change what an earlier one put in place. Its other trees then find the
                // result ready.
                found = groups.emplace(tree.group, mergeGroup(tree.group)).first;
            }
            MergedGroup& group = found->second;
            if (reachedRoot_[i]) {
                // Only the folders above the group's places: the rest are its own.
                addParents(planned, outsideParents_[i], tree.part);
                outsideParents_.erase(i);
            }
            // Relies on the merged entries lying in tree order: the loop stops at the first entry
            // owned by another tree, which waits for that tree's turn.
            for (; group.next < group.entries.size() && group.trees[group.next] == i; ++group.next) {
                group.entries[group.next].part = tree.part;
                planned.add(group.entries[group.next]);
                // The entry is now in the scratch file, so its copy in memory is given up at once.
                group.entries[group.next] = {};
            }
            // Merging walks all the group's trees early. Their warnings are held back until now so
            // that they come out in tree order, as they do for trees planned directly.
            auto& held = heldWarnings_[i];
            warnings_.insert(warnings_.end(), held.begin(), held.end());
            heldWarnings_.erase(i);
            if (members_[tree.group].back() == i) {
                groups.erase(found);
            }
        }
    }

    // Plans every tree of a group by the merge rules. The folders above the
    // group's places belong to no tree of it: they are planned outside.
    MergedGroup mergeGroup(std::size_t groupId) {
        const std::vector<std::size_t>& members = members_[groupId];
        std::set<std::string> places;
        for (const auto i : members) {
            places.insert(trees_[i].name);
        }
        // True for a tree's place and for anything below one. For places "Library/A/B" and
        // "Library/A/B/C", the names "Library" and "Library/A" are outside and "Library/A/B" is
        // inside.
        const auto inside = [&](const std::string& name) {
            if (places.contains(name)) {
                return true;
            }
            const auto above = parentsOf(name);
            return std::any_of(above.begin(), above.end(),
                               [&](const std::string& p) { return places.contains(p); });
        };
        PackagePlan plan;
        std::set<std::string> outside{"Plugins", "Library"};
        for (const auto i : members) {
            for (const auto& name : parentsOf(trees_[i].name)) {
                if (!inside(name)) {
                    outside.insert(name);
                    outsideParents_[i].push_back(name);
                }
            }
        }
        // The set's sorting puts "Library" ahead of "Library/A", so each folder is added after the
        // one that holds it.
        for (const auto& name : outside) {
            plan.addFolder(name, kNoTree);
        }
        for (const auto i : members) {
            checkCancelled();
            const Tree& tree = trees_[i];
            // A later bundle at the same place replaces the earlier one whole, so the package
            // never holds a mix of the two. This must happen before the new bundle is walked.
            if (tree.bundle) {
                plan.remove(tree.name);
            }
            MergingSink sink(plan, i);
            RootWatch watch(*this, i, sink);
            planTree(tree.source, tree.name, tree, tree.relativePath, watch, heldWarnings_[i]);
        }
        PackagePlan::Taken taken = plan.take();
        MergedGroup group;
        for (std::size_t k = 0; k < taken.entries.size(); ++k) {
            // Folders without an owner are left out, because plan() writes them itself through
            // addParents().
            if (taken.parts[k] != kNoTree) {
                group.entries.push_back(std::move(taken.entries[k]));
                group.trees.push_back(taken.parts[k]);
            }
        }
        return group;
    }

    // Notes that a tree put something at its own place, so the folders above
    // it are due when its turn comes.
    class RootWatch final : public Sink {
      public:
        RootWatch(PlannedExportWorker& worker, std::size_t tree, Sink& inner)
            : worker_(worker), tree_(tree), inner_(inner) {}
        void addFolder(const std::string& name) override {
            inner_.addFolder(name);
            note(name);
        }
        void add(PackageArchiveEntry entry) override {
            // The name is copied first because the entry is moved away on the next line.
            const std::string name = entry.name;
            inner_.add(std::move(entry));
            note(name);
        }

      private:
        void note(const std::string& name) {
            if (name == worker_.trees_[tree_].name) {
                worker_.reachedRoot_[tree_] = true;
            }
        }
        PlannedExportWorker& worker_;
        std::size_t tree_;
        Sink& inner_;
    };

    // The folders above a tree's place not planned yet, outermost first.
    void addParents(PlannedEntries& planned, const std::vector<std::string>& parents,
                    std::size_t part) {
        // folders_ is shared by direct and merged trees, so a parent common to several trees is
        // planned once, under the part of the first tree that needs it.
        for (const auto& name : parents) {
            if (folders_.insert(name).second) {
                planned.add(folderEntry(name, part));
            }
        }
    }

    // The entry name under a root for a relative path, never outside it.
    static std::optional<std::string> stagingDestination(const std::string& root,
                                                         const std::string& relative) {
        // An empty path means the root itself, which is how a tree can come to sit at "Library".
        if (relative.empty()) {
            return root;
        }
        const auto url = proto::safeDestinationURL(fs::path("/") / root, relative);
        if (!url) {
            return std::nullopt;
        }
        // Drops the leading slash that was added for the check: "/Library/A/B" becomes
        // "Library/A/B", the form used for entry names.
        return url->lexically_relative("/").generic_string();
    }

    // Walks one source recursively, extending `name` and `relativePath` in step. The sink decides
    // whether entries go straight to the plan or into a merge, and the caller chooses the list
    // that receives the warnings.
    void planTree(const fs::path& source, const std::string& name, const Tree& tree,
                  const std::string& relativePath, Sink& sink, std::vector<std::string>& warnings) {
        checkCancelled();
        struct stat st {};
        // lstat() describes a link itself and not what it points to, so links are never walked
        // into and a loop of links cannot trap the recursion.
        if (::lstat(source.c_str(), &st) != 0) {
            return;  // missing or unexaminable sources pass silently
        }
        const std::string last = lastComponent(source);
        // The package's roots stay folders.
        if (!S_ISDIR(st.st_mode) && (name == "Plugins" || name == "Library")) {
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            const auto rewritten = packagedLinkTarget(source, last, tree.target, relativePath,
                                                      options_.env, macHome_, warnings);
            // No target means that the link is left out of the package.
            if (!rewritten) {
                return;
            }
            PackageArchiveEntry entry;
            entry.kind = ZipEntryKind::link;
            entry.name = name;
            entry.linkTarget = *rewritten;
            entry.permissions = 0777;
            entry.mtime = static_cast<std::int64_t>(secondsSince2001() + proto::kReferenceDateOffsetSeconds);
            sink.add(std::move(entry));
        } else if (S_ISREG(st.st_mode)) {
            // Children were already filtered before the recursive call, so this check matters for
            // a tree whose source is itself a file.
            if (proto::shouldSkipTransferEntry(last)) {
                return;
            }
            PackageArchiveEntry entry;
            entry.name = name;
            entry.source = source.string();
            // Drops the file type and keeps the permission, set-id and sticky bits: 0100644
            // becomes 0644.
            entry.permissions = st.st_mode & 07777;
            entry.mtime = systemcalls::modificationTime(st).tv_sec;
            entry.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            sink.add(std::move(entry));
        } else if (S_ISDIR(st.st_mode)) {
            // Planned before the listing, so a folder comes ahead of its contents, and one that
            // cannot be read is still present as an empty folder.
            sink.addFolder(name);
            auto children = listChildren(source);
            if (!children) {
                warnings.push_back("Skipped unreadable folder '" + last + "'.");
                return;
            }
            dropRepeatedNames(*children);
            for (const auto& child : *children) {
                if (!proto::shouldSkipTransferEntry(child)) {
                    planTree(source / child, name + "/" + child, tree,
                             joinedPath(relativePath, child), sink, warnings);
                }
            }
        }
        // Sockets, FIFOs and device nodes have no content to copy.
    }

    // A folder changing while it is listed may show a name twice; a package
    // never holds one name twice.
    static void dropRepeatedNames(std::vector<std::string>& names) {
        // Sorting views leaves `names` in its own order and copies no text. In the usual case of
        // no repeats, this is all the work done.
        std::vector<std::string_view> sorted(names.begin(), names.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
            return;
        }
        std::set<std::string> seen;
        // Keeps the first of each repeated name and the order of the rest.
        std::erase_if(names, [&](const std::string& n) { return !seen.insert(n).second; });
    }

    PackageExportResult pack(PlannedEntries& entries, PackageArchiveEntry manifestFile) {
        const std::uint64_t planned = entries.fileBytes();
        const std::size_t lastContentPart = entries.lastPart();
        const std::size_t manifestPart = manifestFile.part;
        entries.setLast(std::move(manifestFile));
        const std::uint64_t estimate = options_.estimatedTotalBytes;
        // Avoids a division by zero when no file data is planned.
        const double divisor = std::max(static_cast<double>(planned), 1.0);
        std::size_t shownPart = SIZE_MAX;
        bool compressing = false;
        double fraction = 0;
        auto lastReport = Clock::now();
        PackageArchiveOptions archive;
        archive.cancelToken = options_.cancelToken;
        archive.threads = options_.compressionThreads;
        // A file that cannot be read becomes a warning, and the export carries on without it.
        archive.onUnreadable = [&](const PackageArchiveEntry& e, int) {
            warnings_.push_back("Skipped '" + lastComponent(e.source) + "' (could not be read).");
        };
        archive.onProgress = [&](const PackageArchiveProgress& p) {
            std::size_t part = p.part;
            // The part shown never goes back, even if a report names an earlier one. SIZE_MAX
            // means nothing has been shown yet and must stay out of the maximum, or it would win
            // every time.
            part = shownPart == SIZE_MAX ? part : std::max(part, shownPart);
            // "Compressing" while the last part's final pieces finish.
            const bool nowCompressing =
                part == manifestPart || (p.lastPiecesTaken && part >= lastContentPart);
            // Reports are thinned out only while the status stays the same; a change of part or
            // the switch to compressing is published at once.
            const auto now = Clock::now();
            if (part == shownPart && nowCompressing == compressing &&
                now - lastReport < kReportInterval) {
                return;
            }
            lastReport = now;
            // Capped because a source file may have grown since it was planned. With 50 of 200
            // bytes done, the fraction is 0.97 × 0.25 = 0.2425, and the maximum keeps it from
            // falling.
            const std::uint64_t done = std::min(p.dataBytesDone, planned);
            fraction = std::max(fraction, kPackingShare * static_cast<double>(done) / divisor);
            if (!compressing) {
                // Every part is shown in order, also one that planned no entry
                // (a plug-in whose bundle is gone).
                const std::size_t upTo = nowCompressing ? manifestPart : part;
                // If part 1 was shown last and part 4 is next, this publishes 2 and 3, and the
                // code below publishes 4. On the switch to compressing it runs through all the
                // copy statuses that are left.
                for (std::size_t k = shownPart == SIZE_MAX ? 0 : shownPart + 1; k < upTo; ++k) {
                    publish(fraction, std::min(done, estimate), estimate, statuses_[k]);
                }
            }
            shownPart = nowCompressing ? manifestPart : part;
            // Once set this stays set, so no copy status appears after the compressing one.
            compressing = compressing || nowCompressing;
            if (compressing) {
                publish(fraction, done, std::max(planned, estimate), kCompressingStatus);
            } else {
                publish(fraction, std::min(done, estimate), estimate, statuses_[part]);
            }
        };
        const PartialPackage partial(options_.destinationURL);
        try {
            writePackageArchive(entries, partial.path(), archive);
        } catch (const PackageArchiveError& error) {
            throw PackageExportError(kPackageArchiveErrorCode, archiveFailure(error, options_.destinationURL));
        }
        // A cancellation noticed here still leaves the destination as it was, because the rename
        // has not happened yet.
        checkCancelled();
        // Checked again because packing can take long, and something else may have appeared at the
        // destination meanwhile.
        refuseUnusableDestination(options_.destinationURL);
        moveIntoPlace(partial.path(), options_.destinationURL);
        if (options_.onProgress) {
            options_.onProgress(PackageExportProgress{1.0, planned, std::max(planned, estimate),
                                                      "Package ready!"});
        }
        return {options_.destinationURL, deduplicatedWarnings(warnings_)};
    }

    void publish(double fraction, std::uint64_t done, std::uint64_t total,
                 const std::string& status) const {
        if (options_.onProgress) {
            options_.onProgress(PackageExportProgress{fraction, done, total, status});
        }
    }

    const PackageExportOptions& options_;
    const std::string macHome_;
    const fs::path folder_;  // the package's folder, which also holds the plan
    // Other members refer to trees by their index here, so the order must not change once
    // groupTrees() has run.
    std::vector<Tree> trees_;
    std::vector<bool> merged_;  // per tree: its place overlaps another's
    // Per tree, set by RootWatch while a group is merged and read by plan() when that tree's turn
    // comes.
    std::vector<bool> reachedRoot_;
    std::map<std::size_t, std::vector<std::string>> heldWarnings_;  // per merged tree
    std::map<std::size_t, std::vector<std::size_t>> members_;      // per group, in order
    std::map<std::size_t, std::vector<std::string>> outsideParents_;  // per merged tree
    std::set<std::string> folders_;  // folders above the trees' places, planned
    std::vector<std::string> statuses_;  // per part
    std::vector<std::string> warnings_;
    std::set<std::string> copiedPairs_;
};

}  // namespace
}  // namespace packageexport

// Both routes block until the package is finished or an exception leaves the call.
PackageExportResult createTessavoxArchiveSync(const PackageExportOptions& options) {
    if (options.viaStagingFolder) {
        return exportThroughStagingFolder(options);
    }
    packageexport::PlannedExportWorker worker(options);
    return worker.run();
}

std::string suggestedPackageFilename(const std::vector<DiscoveredMacPlugin>& plugins) {
    if (plugins.size() == 1) {
        // A slash in the display name would be taken as a folder separator, so "A/B" becomes
        // "A-B".
        return text::replacingAll(plugins.front().displayName, "/", "-") + "." +
               std::string(TessavoxTransferProtocol::packageExtension);
    }
    return "Tessavox-" + std::to_string(plugins.size()) + "-Plugins." +
           std::string(TessavoxTransferProtocol::packageExtension);
}

}  // namespace tessavox
