/*
 * Turns one plug-in bundle on disk into a finished record, or into nothing when no executable is
 * found in it. A single size walk also records the listings of the first folder levels; later
 * lookups ask those listings first and go to the file system only where they cannot decide. The
 * plist is read first, since it names the executable and the identifier, and the architecture and
 * protection verdicts then decide whether companion folders are searched for. The executable's
 * size and modification time key a shared cache, which can spare opening an unchanged file again.
 */
#include "MacCompanion/scanner/BundleInspection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "MacCompanion/assets/CompanionAssets.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "MacCompanion/platform/SystemCalls.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/AuthoritativeMetadata.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "MacCompanion/scanner/ExecutableInspection.hpp"
#include "MacCompanion/scanner/ModuleDescription.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox::MacPluginScanner {
namespace fs = std::filesystem;

namespace {

// Root, Contents and the folders in Contents.
constexpr int kWalkedBundleDepth = 2;

// stat follows links, so a link to a file counts here, while a dangling link or a link to a folder
// does not.
bool existsAndIsNotDirectory(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// less than 0x80.
bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Folds A to Z only and ignores the locale. Other bytes have to be identical, so find tests for
// non-ASCII names before it relies on this.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// What the bundle's size walk saw of its first levels. A path below the bundle
// is answered from those listings where they settle it: an entry of exactly
// that name is there; no entry that a case- or normalization-insensitive
// volume could take for it means nothing is there. Anything else (a link on
// the way, an unlisted folder, a near match) is left to the file system.
class WalkedBundle {
  public:
    // unsure is not a soft no: the caller has to ask the file system. It is the default of Found,
    // so a plain "return {}" in find means just that.
    enum class Answer { present, absent, unsure };
    struct Found {
        Answer answer = Answer::unsure;
        folders::EntryKind kind = folders::EntryKind::unknown;
        const folders::EntryAttributes* attributes = nullptr;  // null or not read: unknown
    };

    // Holds a reference only, so the listings must outlive this object and be filled before the
    // first find.
    explicit WalkedBundle(const WalkedFolders& seen) : seen_(seen) {}
    [[nodiscard]] const WalkedFolders* listings() const { return &seen_; }

    // Goes down one path component at a time. Listings are keyed by the path relative to the
    // bundle, with the empty string for the bundle itself: "Contents/MacOS/Foo" is looked up as
    // "Contents" in "", "MacOS" in "Contents" and "Foo" in "Contents/MacOS".
    [[nodiscard]] Found find(std::string_view relative) const {
        std::string folder;
        while (true) {
            const auto slash = relative.find('/');
            const std::string_view name = relative.substr(0, slash);
            const auto listed = seen_.find(folder);
            // A listing that is missing or was cut short cannot prove that something is absent,
            // and dot components are no entries to compare with.
            if (name.empty() || name == "." || name == ".." || listed == seen_.end() ||
                !listed->second.complete) {
                return {};
            }
            const WalkedFolder& here = listed->second;
            std::size_t match = here.entries.size();
            for (std::size_t i = 0; i < here.entries.size(); ++i) {
                const std::string& entry = here.entries[i].name;
                if (entry == name) {
                    match = i;
                    break;
                }
            }
            if (match == here.entries.size()) {
                // The same non-ASCII name can be stored in another normalization form, so failing
                // to match byte for byte proves nothing.
                if (!isAscii(name)) {
                    return {};
                }
                for (const folders::FolderEntry& entry : here.entries) {
                    // With "contents" in the folder, a search for "Contents" ends as unsure,
                    // because a case-insensitive volume would open it. A single non-ASCII entry
                    // has the same effect.
                    if (!isAscii(entry.name) || equalIgnoringAsciiCase(entry.name, name)) {
                        return {};
                    }
                }
                return {Answer::absent};
            }
            const folders::FolderEntry& entry = here.entries[match];
            if (slash == std::string_view::npos) {
                // attributes runs parallel to entries, so one index serves both.
                const folders::EntryAttributes& a = here.attributes[match];
                return {Answer::present, entry.kind, a.read ? &a : nullptr};
            }
            // A link on the way may still lead to a folder, and only the file system can follow
            // it.
            if (entry.kind != folders::EntryKind::directory) {
                return {};
            }
            folder = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
            relative.remove_prefix(slash + 1);
        }
    }

  private:
    const WalkedFolders& seen_;
};

// The first `limit` bytes of a regular file the walk has just seen, of size
// `size`; nullopt when it cannot be read that way (the caller then takes the
// ordinary path). A read that asked for more than `size` and got exactly
// `size` has met the end of the file, so no further call is made for it.
std::optional<std::string> readListedFile(const fs::path& path, std::uint64_t size,
                                          std::size_t limit) {
    // O_NOFOLLOW makes the open fail if the file has become a link since the walk, and O_NONBLOCK
    // keeps it from waiting if a FIFO has taken its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    // With size 100 and limit 1000 the buffer is 101 bytes: a read that returns 100 is short and
    // matches the size, so one call is enough. If all 101 bytes fill up, the buffer doubles to 202
    // and reading goes on, up to the limit.
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, limit)), '\0');
    std::size_t done = 0;
    bool ok = true;
    while (done < out.size()) {
        const std::size_t asked = out.size() - done;
        const ssize_t n = ::read(fd, out.data() + done, asked);
        if (n < 0) {
            // The call was interrupted before it read anything, so the same request is repeated.
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        // An empty file, or one whose length no longer matches the listing, ends here; the bytes
        // read so far are still returned.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < asked && done == size) {
            break;
        }
        if (done == out.size() && out.size() < limit) {
            // The file grew since it was listed: read on to the limit.
            out.resize(std::min<std::size_t>(limit, out.size() * 2));
        }
    }
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    // Cuts off the zero bytes of the buffer that no read has filled.
    out.resize(done);
    return out;
}

// The bundle's Info.plist as an object, or nothing.
std::optional<nlohmann::json> readInfoPlist(const fs::path& bundle, const WalkedBundle& walked) {
    constexpr std::string_view kPath = "Contents/Info.plist";
    const WalkedBundle::Found found = walked.find(kPath);
    // These answers are final and save a system call. A link or an entry of unknown kind is not
    // among them and goes on to the ordinary read at the end.
    if (found.answer == WalkedBundle::Answer::absent ||
        (found.answer == WalkedBundle::Answer::present &&
         (found.kind == folders::EntryKind::directory || found.kind == folders::EntryKind::other))) {
        return std::nullopt;  // not a regular file
    }
    if (found.answer == WalkedBundle::Answer::present && found.kind == folders::EntryKind::regular &&
        found.attributes != nullptr) {
        // Asking for one byte more than the maximum keeps an oversized file distinguishable from
        // one that just fits.
        if (auto bytes = readListedFile(bundle / kPath, found.attributes->size, kMaxPropertyListBytes + 1)) {
            auto parsed = parsePropertyList(*bytes);
            // Once the bytes are in hand, a failed parse is the final answer; the ordinary read is
            // kept for files that could not be read this way.
            if (!parsed || !parsed->is_object()) {
                return std::nullopt;
            }
            return parsed;
        }
    }
    return readPropertyListDictionary(bundle / kPath);
}

// Takes the same two routes as readInfoPlist, except that only a folder in the file's place is
// refused at once; an entry of kind other is left to readModuleDescription.
std::optional<nlohmann::json> readModuleInfo(const fs::path& bundle, const WalkedBundle& walked) {
    const WalkedBundle::Found found = walked.find(kModuleDescriptionPath);
    if (found.answer == WalkedBundle::Answer::absent ||
        (found.answer == WalkedBundle::Answer::present && found.kind == folders::EntryKind::directory)) {
        return std::nullopt;
    }
    if (found.answer == WalkedBundle::Answer::present && found.kind == folders::EntryKind::regular &&
        found.attributes != nullptr) {
        if (auto bytes = readListedFile(bundle / kModuleDescriptionPath, found.attributes->size,
                                        kMaxModuleDescriptionBytes + 1)) {
            return moduleDescriptionFromBytes(*bytes);
        }
    }
    return readModuleDescription(bundle);
}

// A CFBundleExecutable is a file name. One with a separator or a dot component
// would point the inspection (and later the marker search) at files outside
// the bundle, so it is not taken.
bool isPlainFileName(std::string_view name) {
    // A NUL would end the path early in system calls that take C strings. An empty name passes
    // this test, so the caller checks for it separately.
    return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// An empty stamp does not mean the file is missing: inspectPluginBundle then calls stat for it.
struct FoundExecutable {
    fs::path url;
    // Its size and modification time where the walk read them.
    std::optional<PaceScanCache::Stamp> stamp;
};

// Only attributes that were read and belong to a regular file give a stamp, because the stamp
// serves as a cache key for the file's contents.
std::optional<PaceScanCache::Stamp> stampOf(const folders::EntryAttributes* a) {
    if (a == nullptr || !S_ISREG(a->mode)) {
        return std::nullopt;
    }
    return PaceScanCache::Stamp{systemcalls::secondsSince1970(a->mtime),
                                static_cast<std::int64_t>(a->size)};
}

// Prefers the file the plist declares and otherwise takes the first visible regular file in
// Contents/MacOS. A wrong or missing CFBundleExecutable therefore does not by itself make the
// bundle fail.
std::optional<FoundExecutable> findExecutable(const fs::path& bundle, const nlohmann::json& plist,
                                              const WalkedBundle& walked) {
    const fs::path macOS = bundle / "Contents/MacOS";
    if (auto declared = plistString(plist, "CFBundleExecutable")) {
        const std::string name = text::trimmed(*declared);
        if (!name.empty() && isPlainFileName(name)) {
            fs::path candidate = macOS / name;
            const WalkedBundle::Found found = walked.find("Contents/MacOS/" + name);
            if (found.answer == WalkedBundle::Answer::present && found.kind == folders::EntryKind::regular) {
                return FoundExecutable{std::move(candidate), stampOf(found.attributes)};
            }
            // Only absent and directory rule the declared name out without a system call. A link,
            // an unknown kind or an unsure answer goes to stat, so a declared executable may be a
            // link; it is then returned without a stamp.
            const bool settledNo = found.answer == WalkedBundle::Answer::absent ||
                                   (found.answer == WalkedBundle::Answer::present &&
                                    found.kind == folders::EntryKind::directory);
            if (!settledNo && existsAndIsNotDirectory(candidate)) {
                return FoundExecutable{std::move(candidate), std::nullopt};
            }
        }
    }
    const WalkedBundle::Found folder = walked.find("Contents/MacOS");
    if (folder.answer == WalkedBundle::Answer::absent) {
        return std::nullopt;
    }
    const WalkedFolders* seen = walked.listings();
    const auto listed = seen->find("Contents/MacOS");
    if (folder.answer == WalkedBundle::Answer::present && folder.kind == folders::EntryKind::directory &&
        listed != seen->end() && listed->second.complete) {
        const WalkedFolder& here = listed->second;
        for (std::size_t i = 0; i < here.entries.size(); ++i) {
            const folders::FolderEntry& entry = here.entries[i];
            // Hidden files such as .DS_Store are not candidates, or one could be taken for the
            // executable.
            if (entry.name.empty() || entry.name.front() == '.') {
                continue;
            }
            // The regular-file attribute of the entry itself: a link does not count.
            struct stat st {};
            // lstat is called only where the listing does not know the kind of the entry.
            if (entry.kind == folders::EntryKind::regular ||
                (entry.kind == folders::EntryKind::unknown &&
                 ::lstat((macOS / entry.name).c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
                return FoundExecutable{macOS / entry.name,
                                       stampOf(here.attributes[i].read ? &here.attributes[i] : nullptr)};
            }
        }
        // The listing was complete, so reading the folder again could add nothing.
        return std::nullopt;
    }
    // Reached when the folder is a link or its listing is missing or incomplete. A folder that
    // cannot be read counts as empty.
    for (const auto& entry : paths::listDirectory(macOS).value_or(std::vector<paths::DirectoryEntry>{})) {
        struct stat st {};
        // The regular-file attribute of the entry itself: a link does not count.
        if (::lstat(entry.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return FoundExecutable{entry.path, std::nullopt};
        }
    }
    return std::nullopt;
}

// For the file name "foo verb", a declared "Foo Verb" is taken but "Foo Verb 2" is not, and the
// result is then "foo verb". CFBundleName is consulted only when CFBundleDisplayName is missing,
// not when that one fails the comparison.
std::string displayNameFor(const nlohmann::json& plist, const std::string& baseName) {
    std::optional<std::string> value = plistString(plist, "CFBundleDisplayName");
    if (!value) {
        value = plistString(plist, "CFBundleName");
    }
    if (value) {
        std::string t = text::trimmed(*value);
        // The plist may only change the capitalization of the file name.
        if (!t.empty() && text::lowercased(t) == text::lowercased(baseName)) {
            return t;
        }
    }
    return baseName;
}

// The space belongs to the suffix: "Foo FX" matches, "FooFX" does not. A match stops only the
// lookup by identifier; a sibling given in the request is still used.
bool nameRulesOutSibling(const std::string& baseName) {
    const std::string lower = text::lowercased(baseName);
    return text::hasSuffix(lower, " fx") || text::hasSuffix(lower, " effect") ||
           text::hasSuffix(lower, " mfx") || text::hasPrefix(lower, "fx-");
}

// Keeps the first of equal entries and the order of the rest. Source and destination both belong
// to the key, so one source folder may appear with two destinations, while paths that differ only
// in case count as one.
std::vector<DiscoveredAssetFolder> deduplicated(std::vector<DiscoveredAssetFolder> folders) {
    std::set<std::string> seen;
    std::vector<DiscoveredAssetFolder> out;
    out.reserve(folders.size());
    for (auto& f : folders) {
        std::string key = text::lowercased(paths::standardized(f.sourceURL)) + "->" +
                          text::lowercased(f.destinationLibrarySubpath);
        if (seen.insert(std::move(key)).second) {
            out.push_back(std::move(f));
        }
    }
    return out;
}

}  // namespace

// "com.Acme.Foo.vst3" and "com.acme.vst3.foo" both become "com.acme.foo". Each suffix is tried
// once, in the listed order, so ".component.vst3" loses both parts but ".vst3.au" loses only
// ".au". Keys of auByNormalizedBundleID must be made by the same rules, or the sibling lookup
// misses them.
std::string normalizeBundleIDForMatching(std::string_view identifier) {
    std::string s = text::lowercased(text::trimmed(identifier));
    for (std::string_view suffix : {".vst3", ".au", ".component", ".audiounit", ".aax"}) {
        if (text::hasSuffix(s, suffix)) {
            s.erase(s.size() - suffix.size());
        }
    }
    s = text::replacingAll(s, ".vst3.", ".");
    s = text::replacingAll(s, ".au.", ".");
    return s;
}

std::optional<DiscoveredMacPlugin> inspectPluginBundle(const HostEnvironment& env,
                                                       const PluginBundleInspection& request) {
    fs::path bundle = request.at;
    // A path with a trailing slash, such as "Foo.vst3/", has an empty file name; its parent is the
    // same bundle without the slash.
    if (!bundle.has_filename()) {
        bundle = bundle.parent_path();
    }
    const std::string bundleName = bundle.filename().string();
    const std::string baseName = paths::baseName(bundle);

    // One walk gives the bundle's size and the listings of its first levels,
    // from which the files read below are found without asking again. The
    // disk-usage tool, for a bundle too large to count, waits until the bundle
    // is known to be a plug-in.
    WalkedFolders seen;
    const FolderStatistics walkedSize =
        statsWithoutDiskUsage(bundle, kScanFastLimit, &seen, kWalkedBundleDepth);
    const WalkedBundle walked(seen);

    // A missing or unusable plist is not an error: the empty object makes the lookups below use
    // their fallbacks.
    const nlohmann::json plist = readInfoPlist(bundle, walked).value_or(nlohmann::json::object());

    const std::optional<FoundExecutable> found = findExecutable(bundle, plist, walked);
    if (!found) {
        return std::nullopt;
    }
    const fs::path& executable = found->url;
    // An unchanged executable the protection cache knows is not read again:
    // its architectures and its quick verdict are kept with its entry.
    std::optional<PaceScanCache::Stamp> stamp = found->stamp;
    // stat follows links, so the stamp describes the file that would be read. If it fails, the
    // cache lookup below is skipped.
    if (!stamp) {
        struct stat st {};
        if (::stat(executable.c_str(), &st) == 0) {
            stamp = PaceScanCache::stampOf(st);
        }
    }
    // Written even when empty, so the caller does not keep the stamp of a previous bundle. A
    // bundle without an executable has returned before this and leaves the value untouched.
    if (request.executableStamp != nullptr) {
        *request.executableStamp = stamp;
    }
    auto& paceCache = PaceScanCache::shared(env);
    std::optional<PaceScanCache::QuickFacts> facts;
    if (stamp) {
        // An entry may exist without quick facts; the executable is then opened as if it were
        // unknown.
        if (const auto entry = paceCache.entry(executable, *stamp)) {
            facts = entry->quick;
        }
    }
    std::optional<ExecutableFile> executableFile;
    if (!facts) {
        executableFile.emplace(executable, kQuickScanBytes);
    }
    const bool hasArm64 = facts ? facts->hasArm64 : executableFile->architectures().hasArm64;

    const std::optional<std::string> plistIdentifier = plistString(plist, "CFBundleIdentifier");
    // Passes the identifier as declared, not the "user.plugin." fallback made below, which
    // contains the file name and could match the vendor test by accident.
    const bool isUAD = detectUADHardwareDSP(baseName, plistIdentifier.value_or(""));
    KnownBundleFiles known;
    // Presence of any kind counts, links included, in line with existsNoFollow. The lambda refers
    // to locals of this function, so known must not outlive the call.
    known.exists = [&](std::string_view relative) {
        const WalkedBundle::Found f = walked.find(relative);
        if (f.answer != WalkedBundle::Answer::unsure) {
            return f.answer == WalkedBundle::Answer::present;
        }
        return paths::existsNoFollow(bundle / relative);
    };
    // With known facts the test opens the file only if the cache cannot answer.
    known.executable = executableFile ? &*executableFile : nullptr;
    known.executableStamp = stamp;
    known.executableKnownClean = facts && facts->clean;
    // Stays empty when the test ends before it examines the file, as with a marker path or a
    // stored positive, and when the file cannot be read.
    std::optional<bool> examinedClean;
    known.examinedClean = &examinedClean;
    const ProtectionFinding protection = detectILokOrPaceDRMQuick(env, executable, hasArm64, known);
    // This asks whether examinedClean holds a verdict, not whether the verdict is true: a negative
    // one is noted as well. Without a stamp there is no key to store it under.
    if (stamp && examinedClean && !facts) {
        paceCache.noteQuickFacts(executable, *stamp, {hasArm64, *examinedClean});
    }

    const std::string displayName = displayNameFor(plist, baseName);
    const std::string bundleIdentifier = plistIdentifier.value_or("user.plugin." + baseName);
    // The short version string wins over CFBundleVersion, and "1.0" remains when neither is
    // declared.
    std::string version = "1.0";
    if (auto v = plistString(plist, "CFBundleShortVersionString")) {
        version = *v;
    } else if (auto bv = plistString(plist, "CFBundleVersion")) {
        version = *bv;
    }

    std::optional<fs::path> sibling = request.siblingComponentURL;
    if (!sibling && !nameRulesOutSibling(baseName) && request.auByNormalizedBundleID) {
        const std::string key = normalizeBundleIDForMatching(bundleIdentifier);
        // An identifier such as ".vst3" is reduced to nothing and would match any other that was
        // reduced the same way.
        if (!key.empty()) {
            auto it = request.auByNormalizedBundleID->find(key);
            if (it != request.auByNormalizedBundleID->end()) {
                sibling = it->second;
            }
        }
    }

    AuthoritativeMetadata metadata = resolveAuthoritativeMetadata(
        readModuleInfo(bundle, walked), bundle, baseName, plist, bundleIdentifier, sibling);

    const FolderStatistics bundleStats = withDiskUsage(env, bundle, walkedSize);
    // The finished statistics are remembered, not those of the walk, which may lack the size of a
    // very large bundle.
    if (request.statsCache != nullptr) {
        request.statsCache->remember(bundle, bundleStats);
    }
    const std::uint64_t bundleSize = bundleStats.bytes;

    std::optional<std::string> reason;
    std::vector<DiscoveredAssetFolder> folders = request.extraAssets;
    // Only the first matching reason is kept: an Intel-only bundle that is also protected reports
    // the Intel reason, although usesLikelyUnsupportedDRM is still set below. Folders from the
    // request stay in the record in every case.
    if (!hasArm64) {
        reason = std::string(kIntelOnlyReason);
    } else if (isUAD) {
        reason = std::string(kUADReason);
    } else if (protection.detected) {
        reason = protection.reason.value_or(std::string(kPaceReason));
    } else if (!request.fromInstallerName) {
        // For a plug-in that comes from an installer no companion search is made, and its folders
        // are those the request brought along.
        CompanionAssetQuery query;
        query.displayName = displayName;
        query.baseName = baseName;
        query.bundleName = bundleName;
        query.bundleID = bundleIdentifier;
        query.bundleURL = bundle;
        query.vendorCandidates = metadata.vendorCandidates;
        query.pluginNameCandidates = metadata.pluginNameCandidates;
        query.includePkgutilLookup = request.includePkgutilLookup;
        query.statsCache = request.statsCache;
        query.presetIndex = request.presetIndex;
        for (auto& f : discoverCompanionAssets(env, query)) {
            folders.push_back(std::move(f));
        }
    }

    // True exactly when none of the three reasons above applied, so a new reason has to be added
    // in both places.
    const bool compatible = hasArm64 && !isUAD && !protection.detected;

    DiscoveredMacPlugin plugin;
    plugin.id = pluginRecordID(bundle, request.fromInstallerName);
    plugin.displayName = displayName;
    plugin.vendorName = std::move(metadata.vendor);
    plugin.bundleName = bundleName;
    plugin.bundleIdentifier = bundleIdentifier;
    plugin.version = std::move(version);
    plugin.format = request.format;
    plugin.category = metadata.category;
    plugin.bundleURL = bundle;
    plugin.executableURL = executable;
    plugin.bundleSizeBytes = bundleSize;
    plugin.hasAppleSilicon = hasArm64;
    plugin.usesLikelyUnsupportedDRM = isUAD || protection.detected;
    plugin.incompatibilityReason = std::move(reason);
    plugin.fromInstallerName = request.fromInstallerName;
    // Request folders precede discovered ones in the list, so of two equal entries the one from
    // the request survives.
    plugin.assetFolders = deduplicated(std::move(folders));
    // Only plug-ins from an installer start out selected, and only if they are compatible.
    plugin.isSelected = request.fromInstallerName.has_value() && compatible;
    return plugin;
}

}  // namespace tessavox::MacPluginScanner
