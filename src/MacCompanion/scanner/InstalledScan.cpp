/*
 * Walks the VST3 and Audio Unit folders, keeps one bundle per normalized name, inspects those in
 * parallel and splits the outcomes into compatible and incompatible lists. The order in which
 * bundles are found decides which duplicate wins, and the same list feeds the maps that pair a
 * VST3 with its component. A helper thread builds the preset index meanwhile and must be joined
 * before the inspections start, since each gets a pointer to it. The inspections share the index
 * and the maps, while each writes its result and stamp to a slot of its own.
 */
#include "MacCompanion/scanner/InstalledScan.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/assets/PresetDirectoryIndex.hpp"
#include "MacCompanion/catalogue/PluginLists.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "MacCompanion/platform/StopFlag.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/BundleInspection.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox::MacPluginScanner {
namespace fs = std::filesystem;

namespace {

// The winner for one normalized stem. exactStem is the lower-cased name before any suffix is
// removed, so that a component of the very same name can be preferred to one matching only by
// stem.
struct SelectedBundle {
    fs::path url;
    std::string format;
    std::string exactStem;
};

std::string exactNameOf(const fs::path& url) { return text::lowercased(paths::baseName(url)); }

// Runs `work(i)` for i in [0, count) on the machine's cores.
template <typename Work>
void parallelFor(std::size_t count, Work&& work) {
    // hardware_concurrency() returns 0 when the number is unknown; the calling thread alone does
    // the work then.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min(cores, count);
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        // The atomic increment gives each index to one thread, so slow items do not hold up the
        // rest. A thread stops once it draws an index at or past count.
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
    };
    // Declared after next so that it is destroyed first: the threads' copies of loop still refer
    // to next. Counting starts at 1 because the calling thread is a worker too.
    std::vector<StoppableThread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(loop);
    }
    loop();
}

}  // namespace

// The root is depth 0, so bundles are found there and up to two folders down, as in
// root/Maker/Suite/x.vst3. A folder that cannot be listed contributes nothing. Any format other
// than "VST3" looks for components.
std::vector<FoundBundle> findPluginBundles(const fs::path& folder, std::string_view format,
                                           int depth) {
    if (depth > 2) {
        return {};
    }
    auto children = paths::listDirectory(folder);
    if (!children) {
        return {};
    }
    const std::string wanted = format == "VST3" ? "vst3" : "component";
    std::vector<FoundBundle> found;
    for (const auto& child : *children) {
        const std::string ext = paths::extensionOf(child.path);
        if (text::lowercased(ext) == wanted) {
            found.push_back({child.path, std::string(format)});
            continue;
        }
        if (depth == 2 || !child.attributesRead) {
            continue;
        }
        // Only folders without an extension are entered, so a matched bundle, or a folder such as
        // "Old.bak", is never searched inside.
        if (child.isDirectory && ext.empty()) {
            auto nested = findPluginBundles(child.path, format, depth + 1);
            found.insert(found.end(), std::make_move_iterator(nested.begin()),
                         std::make_move_iterator(nested.end()));
        }
    }
    return found;
}

// Tries each suffix once, in list order, on what the previous ones left: "foo au x64" loses "
// x64", then " au", and gives "foo", whereas "foo x64 au" gives "foo x64". Changing the list order
// changes the stems and so the pairing.
std::string normalizePluginStem(std::string_view name) {
    std::string s = text::trimmed(name);
    for (std::string_view suffix : {" x64", "_x64", "au64", "auhook", " au", "_au", "au"}) {
        const std::size_t length = text::toUtf32(s).size();
        // The length is in characters, not bytes, and at least three must precede the suffix: "ab
        // au" has 5, not more than 3 + 2, and stays whole.
        if (length <= suffix.size() + 2 || !text::hasSuffix(s, suffix)) {
            continue;
        }
        // A bare "au" may end an ordinary word, so it is cut only after two known endings:
        // "megasynthau" becomes "megasynth", but "plateau" is kept.
        if (suffix == "au" && !text::hasSuffix(s, "workstationau") && !text::hasSuffix(s, "synthau")) {
            continue;
        }
        s = text::trimmed(std::string_view(s).substr(0, s.size() - suffix.size()));
    }
    return s;
}

InstalledScanResult scanInstalledPlugins(const HostEnvironment& env,
                                         const ScanProgressCallback& progress,
                                         ExecutableStamps* executableStamps) {
    ScanStatsCache statsCache(env);
    // The preset index is built on a second core while this one walks the
    // plug-in folders and reads the components' identifiers; that core also
    // reads the protection cache, which every inspection consults.
    PresetDirectoryIndex presetIndex;
    // An exception leaving a std::thread would end the process, so it is kept here and rethrown on
    // the scanning thread after the join.
    std::exception_ptr indexFailure;
    std::thread indexer([&] {
        try {
            presetIndex = PresetDirectoryIndex::build(env);
            (void)PaceScanCache::shared(env);
        } catch (...) {
            indexFailure = std::current_exception();
        }
    });
    // Joins on early exit as well, because destroying a joinable std::thread terminates the
    // process. Being declared last, it runs before the index and the exception slot that the
    // thread writes are destroyed.
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joinIndexer{indexer};

    // The order matters: the first bundle found for a name is kept below, so the system folder
    // must precede the user's for each format.
    const std::pair<fs::path, std::string_view> roots[] = {
        {env.resolve("/Library/Audio/Plug-Ins/VST3"), "VST3"},
        {env.home / "Library/Audio/Plug-Ins/VST3", "VST3"},
        {env.resolve("/Library/Audio/Plug-Ins/Components"), "AU"},
        {env.home / "Library/Audio/Plug-Ins/Components", "AU"},
    };
    std::vector<FoundBundle> found;
    for (const auto& [root, format] : roots) {
        auto part = findPluginBundles(root, format, 0);
        found.insert(found.end(), std::make_move_iterator(part.begin()),
                     std::make_move_iterator(part.end()));
    }

    // Audio Units by exact name, by stem and by normalized identifier.
    std::map<std::string, fs::path> auByExactName;
    std::map<std::string, fs::path> auByStem;
    std::map<std::string, fs::path> auByNormalizedBundleID;
    std::map<std::string, int> identifierCounts;
    for (const auto& b : found) {
        if (b.format != "AU") {
            continue;
        }
        const std::string exact = exactNameOf(b.url);
        const std::string stem = normalizePluginStem(exact);
        // emplace keeps the first entry, so a system component hides a user one of the same name.
        // The identifier map below may overwrite instead, since keys seen more than once are
        // erased afterwards.
        auByExactName.emplace(exact, b.url);
        if (!stem.empty()) {
            auByStem.emplace(stem, b.url);
        }
        if (auto plist = readPropertyListDictionary(b.url / "Contents/Info.plist")) {
            if (auto identifier = plistString(*plist, "CFBundleIdentifier")) {
                const std::string key = normalizeBundleIDForMatching(*identifier);
                if (!key.empty()) {
                    ++identifierCounts[key];
                    auByNormalizedBundleID[key] = b.url;
                }
            }
        }
    }
    // An identifier shared by several components cannot pair anything.
    for (const auto& [key, count] : identifierCounts) {
        if (count > 1) {
            auByNormalizedBundleID.erase(key);
        }
    }

    // One bundle per stem: VST3 over AU, the system Library over the user's.
    std::map<std::string, SelectedBundle> selected;
    for (const auto& b : found) {
        const std::string exact = exactNameOf(b.url);
        const std::string stem = normalizePluginStem(exact);
        if (stem.empty()) {
            continue;
        }
        auto it = selected.find(stem);
        if (it == selected.end()) {
            selected.emplace(stem, SelectedBundle{b.url, b.format, exact});
        } else if (it->second.format == "AU" && b.format == "VST3") {
            it->second = SelectedBundle{b.url, b.format, exact};
        }
    }

    // The join also makes the thread's writes visible here; neither presetIndex nor indexFailure
    // may be read before it.
    indexer.join();
    if (indexFailure) {
        std::rethrow_exception(indexFailure);
    }

    // Copied to a vector so the threads can address bundles by index; results and stamps run
    // parallel to it, and writing distinct elements needs no lock.
    std::vector<std::pair<std::string, SelectedBundle>> work(selected.begin(), selected.end());
    std::vector<std::optional<DiscoveredMacPlugin>> results(work.size());
    std::vector<std::optional<PaceScanCache::Stamp>> stamps(work.size());
    std::mutex progressLock;
    std::size_t done = 0;
    parallelFor(work.size(), [&](std::size_t i) {
        const auto& [stem, bundle] = work[i];
        PluginBundleInspection request;
        request.at = bundle.url;
        request.format = bundle.format;
        request.statsCache = &statsCache;
        request.presetIndex = &presetIndex;
        request.auByNormalizedBundleID = &auByNormalizedBundleID;
        request.executableStamp = &stamps[i];
        if (bundle.format == "VST3") {
            // The exact name wins over the stem. A VST3 "foo x64" beside a component "foo" misses
            // the first lookup and pairs through the stem "foo".
            if (auto e = auByExactName.find(bundle.exactStem); e != auByExactName.end()) {
                request.siblingComponentURL = e->second;
            } else if (auto s = auByStem.find(stem); s != auByStem.end()) {
                request.siblingComponentURL = s->second;
            }
        }
        try {
            results[i] = inspectPluginBundle(env, request);
        } catch (const std::exception&) {
            // A bundle that exhausts memory or trips a library error is left
            // out; the scan goes on with the others.
        }
        if (progress) {
            // The count is raised under the same lock as the call, so callers see 1, 2, 3 in
            // order. Bundles whose inspection threw count too, which lets the total be reached.
            std::lock_guard<std::mutex> g(progressLock);
            progress(++done, work.size());
        }
    });

    InstalledScanResult result;
    result.compatible.reserve(results.size());
    result.incompatible.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto& r = results[i];
        if (!r) {
            continue;
        }
        // Must come before the move below, which may leave executableURL empty.
        if (executableStamps != nullptr && stamps[i]) {
            executableStamps->insert_or_assign(paths::standardized(r->executableURL), *stamps[i]);
        }
        (r->isCompatible() ? result.compatible : result.incompatible).push_back(std::move(*r));
    }
    sortByDisplayName(result.compatible);
    sortByDisplayName(result.incompatible);
    return result;
}

}  // namespace tessavox::MacPluginScanner
