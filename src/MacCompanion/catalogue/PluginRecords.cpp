#include "MacCompanion/catalogue/PluginRecords.hpp"

#include "MacCompanion/platform/Text.hpp"

namespace tessavox {

std::string_view rawValue(MacPluginCategory c) {
    switch (c) {
        case MacPluginCategory::instrument:
            return "instrument";
        case MacPluginCategory::effect:
            return "effect";
        case MacPluginCategory::unknown:
            break;
    }
    return "unknown";
}

std::optional<MacPluginCategory> macPluginCategoryFromRawValue(std::string_view raw) {
    for (auto c : {MacPluginCategory::instrument, MacPluginCategory::effect, MacPluginCategory::unknown}) {
        if (rawValue(c) == raw) {
            return c;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(CompanionPluginFilter f) {
    switch (f) {
        case CompanionPluginFilter::all:
            return "All";
        case CompanionPluginFilter::synths:
            return "Instruments";
        case CompanionPluginFilter::effects:
            return "Effects";
        case CompanionPluginFilter::other:
            break;
    }
    return "Other";
}

std::optional<CompanionPluginFilter> companionPluginFilterFromRawValue(std::string_view raw) {
    for (auto f : kAllCompanionPluginFilters) {
        if (rawValue(f) == raw) {
            return f;
        }
    }
    return std::nullopt;
}

std::string DiscoveredAssetFolder::formattedFileCount() const {
    const std::string n = text::formatGroupedInteger(fileCount);
    if (fileCountCapped) {
        return n + "+ files";
    }
    if (fileCount == 1) {
        return "1 file";
    }
    return n + " files";
}

std::vector<DiscoveredAssetFolder> DiscoveredMacPlugin::includedAssetFolders() const {
    std::vector<DiscoveredAssetFolder> out;
    for (const auto& f : assetFolders) {
        if (f.isIncluded) {
            out.push_back(f);
        }
    }
    return out;
}

std::int64_t DiscoveredMacPlugin::totalIncludedAssetFiles() const {
    std::int64_t total = 0;
    for (const auto& f : assetFolders) {
        if (f.isIncluded) {
            total += f.fileCount;
        }
    }
    return total;
}

std::uint64_t DiscoveredMacPlugin::totalSelectedBytes() const {
    std::uint64_t total = bundleSizeBytes;
    for (const auto& f : assetFolders) {
        if (f.isIncluded) {
            total += f.sizeBytes;
        }
    }
    return total;
}

std::string DiscoveredMacPlugin::friendlySubtitle() const {
    if (incompatibilityReason) {
        return *incompatibilityReason;
    }
    std::vector<const DiscoveredAssetFolder*> included;
    for (const auto& f : assetFolders) {
        if (f.isIncluded) {
            included.push_back(&f);
        }
    }
    if (included.empty()) {
        return "Ready to send";
    }
    std::string s = "Includes " + included[0]->title;
    if (included.size() >= 2) {
        s += " & " + included[1]->title;
    }
    if (included.size() >= 3) {
        s += " +" + std::to_string(included.size() - 2) + " more";
    }
    return s;
}

std::string pluginRecordID(const std::filesystem::path& bundleURL,
                           const std::optional<std::string>& fromInstallerName) {
    return bundleURL.string() + "|" + fromInstallerName.value_or("installed");
}

}  // namespace tessavox
