#include "MacCompanion/installer/InstallerUnpacker.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "MacCompanion/installer/ExpandedPackageHarvest.hpp"
#include "MacCompanion/installer/StagedCopy.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/platform/Uuid.hpp"
#include "MacCompanion/scanner/BundleInspection.hpp"

namespace tessavox::MacInstallerUnpacker {
namespace fs = std::filesystem;

namespace {

bool isHidden(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

std::string lowercasedExtension(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext.empty() ? std::string() : text::lowercased(std::string_view(ext).substr(1));
}

bool isRecognised(const std::string& ext) {
    static const std::set<std::string> kRecognised = {"vst3", "component", "pkg", "mpkg",
                                                      "dmg",  "zip",       "app"};
    return kRecognised.contains(ext);
}

struct Listed {
    fs::path path;
    bool isDirectory = false;  // of the entry itself, links not followed
};

// Hidden entries skipped; a failed listing gives nothing.
std::vector<Listed> listFolder(const fs::path& folder) {
    std::vector<Listed> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isHidden(name)) {
            continue;
        }
        std::error_code typeError;
        const bool isDirectory =
            it->is_directory(typeError) && !it->is_symlink(typeError) && !typeError;
        entries.push_back({it->path(), isDirectory});
    }
    // In name order, as a Mac volume lists, so which of two bundles of one
    // name wins does not depend on the file system that holds the copy.
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        return a.path.filename() < b.path.filename();
    });
    return entries;
}

std::string fileName(const fs::path& p) {
    return p.filename().string();
}

}  // namespace

void processItem(const fs::path& item, UnpackWalk& walk, int depth) {
    if (depth > kMaxUnpackDepth) {
        return;
    }
    const std::string ext = lowercasedExtension(item);
    // Our own scratch copies may be moved into the staging folder instead of copied.
    const bool ours = liesInside(item, walk.workDir);
    if (ext == "vst3" || ext == "component") {
        stageItem(item, walk.stagedPlugins / item.filename(), ours);
        return;
    }
    if (ext == "app") {
        // Never run and never looked into; it only shapes the final message.
        walk.installerAppNames.push_back(fileName(item));
        return;
    }
    if (ext == "zip") {
        const fs::path destination = walk.workDir / ("zip_" + makeUUIDString());
        createFolder(destination);
        walk.backend.extractZip(item, destination, walk.budget);
        scanDirectory(destination, walk, depth + 1);
        return;
    }
    if (ext == "dmg") {
        const auto mountPoint = walk.backend.attachDiskImage(item, walk.workDir, walk.budget);
        if (!mountPoint) {
            throw UnpackError(2, "Could not open disk image " + fileName(item) + ".");
        }
        try {
            scanDirectory(*mountPoint, walk, depth + 1);
        } catch (...) {
            walk.backend.detachDiskImage(*mountPoint);
            throw;
        }
        walk.backend.detachDiskImage(*mountPoint);
        return;
    }
    if (ext == "pkg" || ext == "mpkg") {
        const fs::path destination = walk.workDir / ("pkg_" + makeUUIDString());
        if (!walk.backend.expandPackage(item, destination, walk.budget)) {
            throw UnpackError(3, "Could not expand installer package " + fileName(item) + ".");
        }
        harvestExpandedPkg(destination, walk.stagedPlugins, walk.stagedLibrary, true);
        return;
    }
    std::error_code ec;
    if (fs::is_directory(item, ec)) {
        scanDirectory(item, walk, depth + 1);
    }
}

void scanDirectory(const fs::path& folder, UnpackWalk& walk, int depth) {
    if (depth > kMaxUnpackDepth) {
        return;
    }
    for (const auto& entry : listFolder(folder)) {
        const std::string ext = lowercasedExtension(entry.path);
        if (isRecognised(ext)) {
            processItem(entry.path, walk, depth + 1);
        } else if (ext.empty() && entry.isDirectory &&
                   text::lowercased(fileName(entry.path)) != "applications") {
            // The exclusion keeps a disk image's link to the system's
            // Applications folder (or a copy of it) from being walked.
            scanDirectory(entry.path, walk, depth + 1);
        }
    }
}

UnpackedResult unpack(const HostEnvironment& env, const fs::path& sourceURL,
                      ContainerBackend& backend, ExtractionLimits limits, fs::path* createdStaging) {
    const std::string sourceName = fileName(sourceURL);
    const fs::path staging =
        env.temporaryDirectory / (std::string(kStagingPrefix) + makeUUIDString());
    const fs::path stagedPlugins = staging / "Plugins";
    const fs::path stagedLibrary = staging / "Library";
    const fs::path workDir = staging / "Work";
    if (createdStaging != nullptr) {
        *createdStaging = staging;
    }
    createFolder(stagedPlugins);
    createFolder(stagedLibrary);
    createFolder(workDir);
    const auto discardStaging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    std::vector<std::string> installerAppNames;
    ExtractionBudget budget(sourceName, limits);
    UnpackWalk walk{env, backend, budget, stagedPlugins, stagedLibrary, workDir, installerAppNames};
    try {
        processItem(sourceURL, walk, 0);
    } catch (const UnpackError& e) {
        // A download past the safety limits may have filled gigabytes: never
        // leave that to the clean-up two hours later.
        if (e.code() == 4) {
            discardStaging();
        }
        throw;
    }

    const auto libraryFolders = collectStagedLibraryAssets(env, stagedLibrary);

    auto entries = listFolder(stagedPlugins);
    std::map<std::string, fs::path> componentsByBase;
    std::set<std::string> vst3Bases;
    for (const auto& e : entries) {
        const std::string ext = lowercasedExtension(e.path);
        const std::string base = text::lowercased(e.path.stem().string());
        if (ext == "component") {
            componentsByBase[base] = e.path;
        } else if (ext == "vst3") {
            vst3Bases.insert(base);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        return fileName(a.path) < fileName(b.path);
    });

    std::vector<DiscoveredMacPlugin> plugins;
    const std::map<std::string, fs::path> noComponents;
    for (const auto& e : entries) {
        const std::string ext = lowercasedExtension(e.path);
        if (ext != "vst3" && ext != "component") {
            continue;
        }
        const std::string base = text::lowercased(e.path.stem().string());
        if (ext == "component" && vst3Bases.contains(base)) {
            continue;  // the VST3 stands for both
        }
        PluginBundleInspection request;
        request.at = e.path;
        request.format = ext == "vst3" ? "VST3" : "AU";
        request.fromInstallerName = sourceName;
        if (plugins.empty()) {
            // A transfer sends the harvested folders once, with the first plug-in.
            request.extraAssets = libraryFolders;
        }
        request.includePkgutilLookup = false;
        if (ext == "vst3") {
            if (const auto it = componentsByBase.find(base); it != componentsByBase.end()) {
                request.siblingComponentURL = it->second;
            }
        }
        request.auByNormalizedBundleID = &noComponents;
        if (auto plugin = MacPluginScanner::inspectPluginBundle(env, request)) {
            plugins.push_back(std::move(*plugin));
        }
    }

    if (!plugins.empty()) {
        return {std::move(plugins), staging};
    }
    discardStaging();
    if (!installerAppNames.empty()) {
        throw UnpackError(1, "This download uses an installer app (" + installerAppNames.front() +
                                 "). Install it on this Mac first, then click Refresh and pick the "
                                 "plug-in from the list.");
    }
    throw UnpackError(
        1, "No Apple Silicon .vst3 or .component plug-ins were found inside " + sourceName + ".");
}

UnpackedResult unpack(const HostEnvironment& env, const fs::path& sourceURL, fs::path* createdStaging) {
    const auto backend = makeDefaultContainerBackend(env);
    return unpack(env, sourceURL, *backend, {}, createdStaging);
}

}  // namespace tessavox::MacInstallerUnpacker
