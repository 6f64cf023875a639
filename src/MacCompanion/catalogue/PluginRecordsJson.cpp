#include "MacCompanion/catalogue/PluginRecordsJson.hpp"

namespace tessavox {

nlohmann::json toJson(const AssetSourceEntry& e) {
    return {{"sourceURL", e.sourceURL.string()},
            {"destinationLibrarySubpath", e.destinationLibrarySubpath}};
}

nlohmann::json toJson(const DiscoveredAssetFolder& f) {
    nlohmann::json extras = nlohmann::json::array();
    for (const auto& e : f.extraSources) {
        extras.push_back(toJson(e));
    }
    return {{"id", f.id},
            {"title", f.title},
            {"sourceURL", f.sourceURL.string()},
            {"destinationLibrarySubpath", f.destinationLibrarySubpath},
            {"extraSources", std::move(extras)},
            {"sizeBytes", f.sizeBytes},
            {"fileCount", f.fileCount},
            {"fileCountCapped", f.fileCountCapped},
            {"isIncluded", f.isIncluded},
            {"preserveExistingFiles", f.preserveExistingFiles}};
}

nlohmann::json toJson(const DiscoveredMacPlugin& p) {
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& f : p.assetFolders) {
        folders.push_back(toJson(f));
    }
    nlohmann::json j = {{"id", p.id},
                        {"displayName", p.displayName},
                        {"bundleName", p.bundleName},
                        {"bundleIdentifier", p.bundleIdentifier},
                        {"version", p.version},
                        {"format", p.format},
                        {"category", std::string(rawValue(p.category))},
                        {"bundleURL", p.bundleURL.string()},
                        {"executableURL", p.executableURL.string()},
                        {"bundleSizeBytes", p.bundleSizeBytes},
                        {"hasAppleSilicon", p.hasAppleSilicon},
                        {"usesLikelyUnsupportedDRM", p.usesLikelyUnsupportedDRM},
                        {"assetFolders", std::move(folders)},
                        {"isSelected", p.isSelected}};
    if (p.vendorName) {
        j["vendorName"] = *p.vendorName;
    }
    if (p.incompatibilityReason) {
        j["incompatibilityReason"] = *p.incompatibilityReason;
    }
    if (p.fromInstallerName) {
        j["fromInstallerName"] = *p.fromInstallerName;
    }
    return j;
}

}  // namespace tessavox
