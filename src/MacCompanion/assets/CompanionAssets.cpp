/*
 * Finds the asset folders that travel with one plug-in and returns them as a list with sizes, file
 * counts and a ticked or unticked state. One short-lived working object tries its sources in a
 * fixed order: the vendor rules, then the preset folders, then the install receipts and the
 * display name, the last two only while the list is still empty. Nearly every source ends in the
 * same adding step, which skips missing, repeated and empty folders. Since the first entry for a
 * path wins, the order of the sources decides which title, destination and size limit a folder
 * gets.
 */
#include "MacCompanion/assets/CompanionAssets.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "MacCompanion/assets/ReceiptAssets.hpp"
#include "MacCompanion/assets/VendorCatalogue.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox::MacPluginScanner {
namespace {

namespace fs = std::filesystem;

// Plug-in and vendor names become path components. A "." or ".." component
// would climb out of the folder the rule names (a plug-in called ".." would
// offer all of /Library/Audio), so such a path is never offered.
bool climbsOut(std::string_view macPath) {
    // Whole components are compared, so a name such as "A..B" passes while
    // "/Library/Audio/Presets/../X" is refused.
    for (const std::string& part : text::splitNonEmpty(macPath, '/')) {
        if (part == "." || part == "..") {
            return true;
        }
    }
    return false;
}

// Trimmed, non-empty, first occurrence kept.
std::vector<std::string> cleanedNames(std::initializer_list<std::string_view> first,
                                      const std::vector<std::string>& more) {
    std::vector<std::string> names;
    const auto take = [&](std::string_view raw) {
        std::string name = text::trimmed(raw);
        if (!name.empty() && std::ranges::find(names, name) == names.end()) {
            names.push_back(std::move(name));
        }
    };
    // The order of the result matters, as paths built from earlier names are tried first. With "
    // Foo " and "Foo" in `first` and "Bar" in `more`, the result is Foo, Bar.
    for (const std::string_view name : first) {
        take(name);
    }
    for (const std::string& name : more) {
        take(name);
    }
    return names;
}

// Turns names into the keys used to look up the preset index. Duplicates are removed again here
// because names that differ as text can share one key; names whose key is empty are dropped.
std::vector<std::string> normalizedKeys(const std::vector<std::string>& names) {
    std::vector<std::string> keys;
    for (const std::string& name : names) {
        std::string key = PresetDirectoryIndex::normalizeKey(name);
        if (!key.empty() && std::ranges::find(keys, key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

// The working state of one discovery call.
class Discovery final : public VendorFolderSink {
  public:
    Discovery(const HostEnvironment& env, const CompanionAssetQuery& query)
        : env_(env), query_(query) {}

    std::vector<DiscoveredAssetFolder> run() {
        // The spaces keep the end of one field from joining the start of the next and forming a
        // match that neither contains.
        const std::string matchText =
            text::lowercased(query_.displayName + " " + query_.bundleName + " " + query_.bundleID);
        applyVendorRules(VendorMatch{matchText, query_});
        applyGenericPresetRules();
        // Receipts are consulted only if the caller asked for them and both earlier steps added
        // nothing, so a single vendor or preset folder is enough to skip them.
        if (result_.empty() && query_.includePkgutilLookup) {
            for (const ReceiptFolderCandidate& candidate :
                 discoverFoldersViaPkgutil(env_, query_.bundleURL)) {
                tryAdd(candidate.title, candidate.macPath, candidate.destSubpath,
                       kDefaultAutoIncludeLimit, false);
            }
        }
        if (result_.empty()) {
            applyDisplayNameFallback();
        }
        // Moves the list out, so an object is good for one run.
        return std::move(result_);
    }

    void add(const VendorFolder& folder) override {
        tryAdd(folder.title, folder.macPath, folder.destSubpath, folder.autoIncludeMaxBytes,
               folder.preserveExisting);
    }

    void addLocal(std::string_view title, const fs::path& url,
                  std::string_view destSubpath) override {
        tryAddURL(title, url, destSubpath, kDefaultAutoIncludeLimit, false);
    }

    void addCoreEngineGate(const CoreEngineGate& gate) override;

    // Refuses climbing paths just as the adding step does, so a rule that asks first gets an
    // answer in line with what could be added.
    [[nodiscard]] bool exists(std::string_view macPath) const override {
        return !climbsOut(macPath) && paths::existsNoFollow(env_.resolve(macPath));
    }

  private:
    // The adding step for a Mac path ("~/…" under the home, the rest under the
    // system root).
    void tryAdd(std::string_view title, std::string_view macPath, std::string_view destSubpath,
                std::uint64_t autoIncludeMaxBytes, bool preserveExisting) {
        if (climbsOut(macPath)) {
            return;
        }
        tryAddURL(title, env_.resolve(macPath), destSubpath, autoIncludeMaxBytes, preserveExisting);
    }

    // `listedFolder`: a listing has just shown `url` to be a folder (or a link
    // to one), so it is measured without asking again.
    void tryAddURL(std::string_view title, const fs::path& url, std::string_view destSubpath,
                   std::uint64_t autoIncludeMaxBytes, bool preserveExisting,
                   bool listedFolder = false) {
        if (!listedFolder && !paths::existsNoFollow(url)) {
            return;
        }
        // The path is marked as seen before it is measured, so an empty folder is not measured
        // twice. The destination is not part of this key: a second rule naming the same source
        // with another destination adds nothing.
        std::string key = paths::standardized(url);
        if (!seenPaths_.insert(key).second) {
            return;
        }
        FolderStatistics stats;
        // Both branches use the shared cache when the caller supplies one, and otherwise measure
        // directly with the fast scan limit.
        if (listedFolder) {
            stats = query_.statsCache != nullptr
                        ? query_.statsCache->listedFolderStats(url)
                        : listedFolderStats(env_, url, kScanFastLimit);
        } else {
            stats = query_.statsCache != nullptr ? query_.statsCache->stats(url)
                                                 : directoryStats(env_, url, kScanFastLimit);
        }
        if (stats.fileCount == 0) {
            return;
        }
        DiscoveredAssetFolder folder;
        // Source and destination together form the id, so the system and home preset folders stay
        // separate entries even though they share a destination.
        folder.id = key + "->" + std::string(destSubpath);
        folder.title = title;
        folder.sourceURL = url;
        folder.destinationLibrarySubpath = destSubpath;
        folder.sizeBytes = stats.bytes;
        folder.fileCount = stats.fileCount;
        folder.fileCountCapped = stats.capped;
        // Larger folders are still offered, just unticked. The limit itself counts as within: with
        // a limit of 100 bytes, 100 is ticked and 101 is not.
        folder.isIncluded = stats.bytes <= autoIncludeMaxBytes;
        folder.preserveExistingFiles = preserveExisting;
        result_.push_back(std::move(folder));
    }

    void applyVendorRules(const VendorMatch& match) {
        for (const VendorRuleGroup& group : vendorRuleGroups()) {
            if (!group.when.holds(match)) {
                continue;
            }
            for (const VendorFolder& folder : group.folders) {
                add(folder);
            }
            if (group.special != nullptr) {
                group.special(match, *this);
            }
            // Only the first matching group applies, even if none of its folders exist, so the
            // order of the groups is significant. Its plain folders go in before its special step,
            // and therefore win over the same paths added there.
            return;
        }
    }

    void applyGenericPresetRules();
    void applyIndexedPresetRules(const PresetDirectoryIndex& index,
                                 const std::vector<std::string>& vendorNames,
                                 const std::vector<std::string>& pluginNames);
    void applyDisplayNameFallback();

    // Both are references, so the environment and the query must outlive this object.
    const HostEnvironment& env_;
    const CompanionAssetQuery& query_;
    std::set<std::string> seenPaths_;
    std::vector<DiscoveredAssetFolder> result_;
};

// Gathers single engine files into one entry that is always ticked. Files that are absent are left
// out, and no entry is made if none remain.
void Discovery::addCoreEngineGate(const CoreEngineGate& gate) {
    const std::string root(gate.rootMacPath);
    const std::string destRoot(gate.destRoot);
    std::vector<AssetSourceEntry> accepted;
    std::uint64_t totalBytes = 0;
    for (const std::string_view relative : gate.relativePaths) {
        const fs::path file = env_.resolve(root + "/" + std::string(relative));
        std::error_code error;
        // Links are followed: a dangling link is no engine file.
        if (!fs::exists(file, error)) {
            continue;
        }
        // On failure file_size returns the largest possible value, so the error must be tested
        // before the size is believed. Empty or unmeasurable files are kept only with the allowed
        // suffix, and then add 0 to the total.
        const std::uintmax_t size = fs::file_size(file, error);
        const bool hasContent = !error && size > 0;
        if (!hasContent && !text::hasSuffix(relative, gate.zeroSizeAllowedSuffix)) {
            continue;
        }
        totalBytes += hasContent ? size : 0;
        accepted.push_back({file, destRoot + "/" + std::string(relative)});
    }
    if (accepted.empty()) {
        return;
    }
    // Not through the adding step: these files sit inside folders that other
    // entries offer unticked, and this entry must travel even then.
    DiscoveredAssetFolder folder;
    folder.id = text::lowercased(env_.resolve(root).string()) + "/core-engine-gate";
    folder.title = gate.title;
    // The entry's main source holds the first file and `extraSources` the rest: three accepted
    // files give one main source, two extras and a file count of 3.
    folder.sourceURL = accepted.front().sourceURL;
    folder.destinationLibrarySubpath = accepted.front().destinationLibrarySubpath;
    folder.extraSources.assign(accepted.begin() + 1, accepted.end());
    folder.sizeBytes = totalBytes;
    folder.fileCount = static_cast<std::int64_t>(accepted.size());
    folder.fileCountCapped = false;
    folder.isIncluded = true;
    folder.preserveExistingFiles = false;
    result_.push_back(std::move(folder));
}

void Discovery::applyGenericPresetRules() {
    const std::vector<std::string> pluginNames =
        cleanedNames({query_.displayName, query_.baseName}, query_.pluginNameCandidates);
    const std::vector<std::string> vendorNames = cleanedNames({}, query_.vendorCandidates);
    // A supplied index replaces the path probing below entirely, even when it holds nothing for
    // this plug-in.
    if (query_.presetIndex != nullptr) {
        applyIndexedPresetRules(*query_.presetIndex, vendorNames, pluginNames);
        return;
    }
    // Tries each vendor with each plug-in name in both the system and home libraries: two vendors
    // and three names make twelve attempts. Without a vendor name nothing is tried.
    for (const std::string& vendor : vendorNames) {
        for (const std::string& plugin : pluginNames) {
            const std::string relative = "Library/Audio/Presets/" + vendor + "/" + plugin;
            const std::string dest = "Audio/Presets/" + vendor + "/" + plugin;
            tryAdd("Factory Presets", "/" + relative, dest, kDefaultAutoIncludeLimit, false);
            tryAdd("User Presets", "~/" + relative, dest, kDefaultAutoIncludeLimit, false);
        }
    }
}

void Discovery::applyIndexedPresetRules(const PresetDirectoryIndex& index,
                                        const std::vector<std::string>& vendorNames,
                                        const std::vector<std::string>& pluginNames) {
    const std::vector<std::string> pluginKeys = normalizedKeys(pluginNames);
    for (const std::string& vendorKey : normalizedKeys(vendorNames)) {
        const auto vendor = index.byVendorAndPlugin.find(vendorKey);
        if (vendor == index.byVendorAndPlugin.end()) {
            continue;
        }
        for (const std::string& pluginKey : pluginKeys) {
            const auto plugin = vendor->second.find(pluginKey);
            if (plugin == vendor->second.end()) {
                continue;
            }
            for (const PresetDirectoryIndex::Entry& entry : plugin->second) {
                // The destination uses the folder names stored in the entry, not the normalized
                // keys that found it. The final argument marks the folder as already listed, which
                // skips the existence test.
                tryAddURL(entry.isUserHome ? "User Presets" : "Factory Presets", entry.url,
                          "Audio/Presets/" + entry.vendorDir + "/" + entry.pluginDir,
                          kDefaultAutoIncludeLimit, false, true);
            }
        }
    }
    // Folders indexed without a vendor level are looked up by plug-in key alone, whether or not
    // the vendor pass found anything, and their destination has no vendor level either.
    for (const std::string& pluginKey : pluginKeys) {
        const auto direct = index.byDirectFolder.find(pluginKey);
        if (direct == index.byDirectFolder.end()) {
            continue;
        }
        for (const PresetDirectoryIndex::Entry& entry : direct->second) {
            tryAddURL(entry.isUserHome ? "User Presets" : "Presets", entry.url,
                      "Audio/Presets/" + entry.pluginDir, kDefaultAutoIncludeLimit, false, true);
        }
    }
}

void Discovery::applyDisplayNameFallback() {
    const std::string name = text::trimmed(query_.displayName);
    // An empty name would leave just the parent paths and offer the whole Presets and Application
    // Support folders.
    if (name.empty()) {
        return;
    }
    const std::string presets = "Library/Audio/Presets/" + name;
    const std::string support = "Library/Application Support/" + name;
    tryAdd("Presets", "/" + presets, "Audio/Presets/" + name, kDefaultAutoIncludeLimit, false);
    tryAdd("User Presets", "~/" + presets, "Audio/Presets/" + name, kDefaultAutoIncludeLimit,
           false);
    tryAdd("Support Data", "/" + support, "Application Support/" + name, kDefaultAutoIncludeLimit,
           false);
    tryAdd("Support Data", "~/" + support, "Application Support/" + name, kDefaultAutoIncludeLimit,
           false);
}

}  // namespace

std::vector<DiscoveredAssetFolder> discoverCompanionAssets(const HostEnvironment& env,
                                                           const CompanionAssetQuery& query) {
    // The working object is a temporary, so seen paths and results never carry over between calls;
    // only a cache supplied in the query can.
    return Discovery(env, query).run();
}

}  // namespace tessavox::MacPluginScanner
