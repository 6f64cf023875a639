#include "MacCompanion/installer/ExpandedPackageHarvest.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/installer/StagedCopy.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox::MacInstallerUnpacker {
namespace fs = std::filesystem;

namespace {

struct PrefixMapping {
    std::string_view macPrefix;
    std::string_view stagedPrefix;
};

// Tested in this order; the first Mac prefix that begins the installed path wins.
constexpr std::array<PrefixMapping, 6> kPrefixMap{{
    {"/Library/Audio/Presets/", "Audio/Presets/"},
    {"/Library/Application Support/", "Application Support/"},
    {"/Library/Audio/Sounds/", "Audio/Sounds/"},
    {"/Library/Arturia/", "Arturia/"},
    {"/Library/Preferences/", "Preferences/"},
    {"/Users/Shared/", "Shared/"},
}};

struct StagedFolder {
    std::string_view subfolder;
    std::string_view title;
};

constexpr std::array<StagedFolder, 6> kStagedFolders{{
    {"Audio/Presets", "Installer Presets"},
    {"Application Support", "Installer Support & Skins"},
    {"Audio/Sounds", "Installer Sounds"},
    {"Arturia", "Arturia Resources"},
    {"Preferences", "Installer Settings"},
    {"Shared", "Shared Library"},
}};

bool isHidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name.front() == '.';
}

// Support files of another plug-in format and of the copy-protection runtime,
// which the device cannot use.
bool isForeignSupport(const std::string& stagedRelative) {
    const std::string lower = text::lowercased(stagedRelative);
    return lower.starts_with("avid/") || lower.starts_with("digidesign/") ||
           lower.starts_with("pace");
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<fs::path> componentPackages(const fs::path& expanded) {
    std::vector<fs::path> components;
    std::error_code ec;
    if (fs::exists(expanded / "Payload", ec)) {
        components.push_back(expanded);
    }
    fs::directory_iterator it(expanded, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!isHidden(it->path()) && fs::exists(it->path() / "Payload", ec)) {
            components.push_back(it->path());
        }
        ec.clear();
    }
    return components;
}

void harvestComponent(const fs::path& component, const fs::path& stagedPlugins,
                      const fs::path& stagedLibrary, bool mayMove) {
    std::string location = installLocation(readText(component / "PackageInfo"));
    if (location.size() > 1 && location.back() == '/') {
        location.pop_back();
    }
    const bool atRoot = location.empty() || location == "/";
    const fs::path payload = component / "Payload";
    const std::string payloadPath = payload.lexically_normal().string();

    std::error_code ec;
    fs::recursive_directory_iterator it(payload, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        return;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            // An unreadable folder costs only what is below it.
            ec.clear();
            continue;
        }
        const fs::path entry = it->path();
        if (isHidden(entry)) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string entryPath = entry.lexically_normal().string();
        if (entryPath.size() <= payloadPath.size() + 1) {
            continue;
        }
        const std::string relative = entryPath.substr(payloadPath.size() + 1);
        const std::string installed = atRoot ? "/" + relative : location + "/" + relative;
        const std::string ext = lowercasedExtension(entry);
        if (ext == "vst3" || ext == "component") {
            it.disable_recursion_pending();
            stageItem(entry, stagedPlugins / entry.filename(), mayMove);
            continue;
        }
        if (ext == "aaxplugin" || ext == "clap" || ext == "vst" || ext == "app") {
            it.disable_recursion_pending();
            continue;
        }
        const PrefixMapping* mapping = nullptr;
        for (const auto& m : kPrefixMap) {
            if (installed.starts_with(m.macPrefix)) {
                mapping = &m;
                break;
            }
        }
        if (mapping == nullptr) {
            continue;
        }
        const std::string rest = installed.substr(mapping->macPrefix.size());
        if (rest.empty()) {
            continue;
        }
        if (isForeignSupport(rest)) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code statError;
        const auto status = fs::status(entry, statError);  // follows links, as an installer would
        if (statError || !fs::exists(status) || fs::is_directory(status)) {
            continue;  // broken links are left out; folders are entered, never copied whole
        }
        const fs::path destination = stagedLibrary / std::string(mapping->stagedPrefix) / rest;
        createFolder(destination.parent_path());
        stageItem(entry, destination, mayMove);
    }
}

}  // namespace

std::string lowercasedExtension(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext.empty() ? std::string() : text::lowercased(std::string_view(ext).substr(1));
}

std::string installLocation(const std::string& packageInfoText) {
    // The first install-location="…" with at least one character inside.
    static constexpr std::string_view kAttribute = "install-location=\"";
    std::size_t from = 0;
    while ((from = packageInfoText.find(kAttribute, from)) != std::string::npos) {
        const std::size_t start = from + kAttribute.size();
        const std::size_t end = packageInfoText.find('"', start);
        if (end == std::string::npos) {
            break;
        }
        if (end > start) {
            return packageInfoText.substr(start, end - start);
        }
        from = start;
    }
    return "/";
}

void harvestExpandedPkg(const fs::path& at, const fs::path& stagedPlugins,
                        const fs::path& stagedLibrary, bool mayMove) {
    for (const auto& component : componentPackages(at)) {
        harvestComponent(component, stagedPlugins, stagedLibrary, mayMove);
    }
}

std::vector<DiscoveredAssetFolder> collectStagedLibraryAssets(const HostEnvironment& env,
                                                              const fs::path& stagedLibrary) {
    std::vector<DiscoveredAssetFolder> folders;
    for (const auto& row : kStagedFolders) {
        const fs::path url = stagedLibrary / std::string(row.subfolder);
        const FolderStatistics stats =
            MacPluginScanner::directoryStats(env, url, kUserFolderFastLimit);
        if (stats.fileCount < 1) {
            continue;
        }
        DiscoveredAssetFolder folder;
        folder.id = "staged|" + std::string(row.subfolder);
        folder.title = std::string(row.title);
        folder.sourceURL = url;
        folder.destinationLibrarySubpath = std::string(row.subfolder);
        folder.sizeBytes = stats.bytes;
        folder.fileCount = stats.fileCount;
        folder.fileCountCapped = stats.capped;
        folder.isIncluded = true;
        folder.preserveExistingFiles = false;
        folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace tessavox::MacInstallerUnpacker
