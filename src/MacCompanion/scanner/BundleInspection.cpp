#include "MacCompanion/scanner/BundleInspection.hpp"

#include <sys/stat.h>

#include <set>

#include "MacCompanion/assets/CompanionAssets.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/AuthoritativeMetadata.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "MacCompanion/scanner/ExecutableInspection.hpp"

namespace tessavox::MacPluginScanner {
namespace fs = std::filesystem;

namespace {

bool existsAndIsNotDirectory(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A CFBundleExecutable is a file name. One with a separator or a dot component
// would point the inspection (and later the marker search) at files outside
// the bundle, so it is not taken.
bool isPlainFileName(std::string_view name) {
    return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> findExecutable(const fs::path& bundle, const nlohmann::json& plist) {
    const fs::path macOS = bundle / "Contents/MacOS";
    if (auto declared = plistString(plist, "CFBundleExecutable")) {
        const std::string name = text::trimmed(*declared);
        if (!name.empty() && isPlainFileName(name)) {
            fs::path candidate = macOS / name;
            if (existsAndIsNotDirectory(candidate)) {
                return candidate;
            }
        }
    }
    for (const auto& entry : paths::listDirectory(macOS).value_or(std::vector<paths::DirectoryEntry>{})) {
        struct stat st {};
        // The regular-file attribute of the entry itself: a link does not count.
        if (::lstat(entry.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return entry.path;
        }
    }
    return std::nullopt;
}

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

bool nameRulesOutSibling(const std::string& baseName) {
    const std::string lower = text::lowercased(baseName);
    return text::hasSuffix(lower, " fx") || text::hasSuffix(lower, " effect") ||
           text::hasSuffix(lower, " mfx") || text::hasPrefix(lower, "fx-");
}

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
    if (!bundle.has_filename()) {
        bundle = bundle.parent_path();
    }
    const std::string bundleName = bundle.filename().string();
    const std::string baseName = paths::baseName(bundle);

    const nlohmann::json plist =
        readPropertyListDictionary(bundle / "Contents/Info.plist").value_or(nlohmann::json::object());

    const std::optional<fs::path> executable = findExecutable(bundle, plist);
    if (!executable) {
        return std::nullopt;
    }

    const bool hasArm64 = inspectMachO(*executable).hasArm64;
    const std::optional<std::string> plistIdentifier = plistString(plist, "CFBundleIdentifier");
    const bool isUAD = detectUADHardwareDSP(baseName, plistIdentifier.value_or(""));
    const ProtectionFinding protection =
        detectILokOrPaceDRMQuick(env, bundle, *executable, hasArm64);

    const std::string displayName = displayNameFor(plist, baseName);
    const std::string bundleIdentifier = plistIdentifier.value_or("user.plugin." + baseName);
    std::string version = "1.0";
    if (auto v = plistString(plist, "CFBundleShortVersionString")) {
        version = *v;
    } else if (auto bv = plistString(plist, "CFBundleVersion")) {
        version = *bv;
    }

    std::optional<fs::path> sibling = request.siblingComponentURL;
    if (!sibling && !nameRulesOutSibling(baseName) && request.auByNormalizedBundleID) {
        const std::string key = normalizeBundleIDForMatching(bundleIdentifier);
        if (!key.empty()) {
            auto it = request.auByNormalizedBundleID->find(key);
            if (it != request.auByNormalizedBundleID->end()) {
                sibling = it->second;
            }
        }
    }

    AuthoritativeMetadata metadata =
        resolveAuthoritativeMetadata(bundle, baseName, plist, bundleIdentifier, sibling);

    const std::uint64_t bundleSize = request.statsCache
                                         ? request.statsCache->stats(bundle).bytes
                                         : directoryStats(env, bundle, kScanFastLimit).bytes;

    std::optional<std::string> reason;
    std::vector<DiscoveredAssetFolder> folders = request.extraAssets;
    if (!hasArm64) {
        reason = std::string(kIntelOnlyReason);
    } else if (isUAD) {
        reason = std::string(kUADReason);
    } else if (protection.detected) {
        reason = protection.reason.value_or(std::string(kPaceReason));
    } else if (!request.fromInstallerName) {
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
    plugin.executableURL = *executable;
    plugin.bundleSizeBytes = bundleSize;
    plugin.hasAppleSilicon = hasArm64;
    plugin.usesLikelyUnsupportedDRM = isUAD || protection.detected;
    plugin.incompatibilityReason = std::move(reason);
    plugin.fromInstallerName = request.fromInstallerName;
    plugin.assetFolders = deduplicated(std::move(folders));
    plugin.isSelected = request.fromInstallerName.has_value() && compatible;
    return plugin;
}

}  // namespace tessavox::MacPluginScanner
