#pragma once
// The plain value records of the plug-in catalogue. Copying a record copies
// everything; no record refers to another. The scanner and the installer
// unpacker create them; the view model changes only the selection flags, the
// folder lists and, for a plug-in found protected later, its incompatibility.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox {

enum class MacPluginCategory { instrument, effect, unknown };

std::string_view rawValue(MacPluginCategory c);
std::optional<MacPluginCategory> macPluginCategoryFromRawValue(std::string_view raw);

// The picker's category filter. Declaration order is the order of the segments.
enum class CompanionPluginFilter { all, synths, effects, other };

inline constexpr std::array<CompanionPluginFilter, 4> kAllCompanionPluginFilters{
    CompanionPluginFilter::all, CompanionPluginFilter::synths, CompanionPluginFilter::effects,
    CompanionPluginFilter::other};

// "All", "Instruments", "Effects", "Other": label and identity.
std::string_view rawValue(CompanionPluginFilter f);
std::optional<CompanionPluginFilter> companionPluginFilterFromRawValue(std::string_view raw);

struct AssetSourceEntry {
    std::filesystem::path sourceURL;
    std::string destinationLibrarySubpath;

    bool operator==(const AssetSourceEntry&) const = default;
};

struct DiscoveredAssetFolder {
    std::string id;
    std::string title;
    std::filesystem::path sourceURL;
    std::string destinationLibrarySubpath;
    std::vector<AssetSourceEntry> extraSources;
    std::uint64_t sizeBytes = 0;
    std::int64_t fileCount = 0;
    bool fileCountCapped = false;
    bool isIncluded = false;
    bool preserveExistingFiles = false;

    bool operator==(const DiscoveredAssetFolder&) const = default;

    // "3,000+ files", "1 file", "12 files" (locale grouping).
    [[nodiscard]] std::string formattedFileCount() const;
};

struct DiscoveredMacPlugin {
    std::string id;
    std::string displayName;
    std::optional<std::string> vendorName;
    std::string bundleName;
    std::string bundleIdentifier;
    std::string version;
    std::string format;  // "VST3" or "AU"
    MacPluginCategory category = MacPluginCategory::unknown;
    std::filesystem::path bundleURL;
    std::filesystem::path executableURL;
    std::uint64_t bundleSizeBytes = 0;
    bool hasAppleSilicon = false;
    bool usesLikelyUnsupportedDRM = false;
    std::optional<std::string> incompatibilityReason;
    std::optional<std::string> fromInstallerName;
    std::vector<DiscoveredAssetFolder> assetFolders;
    bool isSelected = false;

    bool operator==(const DiscoveredMacPlugin&) const = default;

    [[nodiscard]] bool isCompatible() const { return hasAppleSilicon && !usesLikelyUnsupportedDRM; }
    [[nodiscard]] std::vector<DiscoveredAssetFolder> includedAssetFolders() const;
    [[nodiscard]] std::int64_t totalIncludedAssetFiles() const;
    [[nodiscard]] std::uint64_t totalSelectedBytes() const;
    [[nodiscard]] std::string friendlySubtitle() const;
};

// id of a plug-in record: bundle path + "|" + installer file name or "installed".
std::string pluginRecordID(const std::filesystem::path& bundleURL,
                           const std::optional<std::string>& fromInstallerName);

}  // namespace tessavox
