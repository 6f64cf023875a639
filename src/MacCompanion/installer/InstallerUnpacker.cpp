#include "MacCompanion/installer/InstallerUnpacker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

bool isRecognised(const std::string& ext) {
    static const std::set<std::string> kRecognised = {"vst3", "component", "pkg", "mpkg",
                                                      "dmg",  "zip",       "app"};
    return kRecognised.contains(ext);
}

// Bundles of other kinds (applications, frameworks, other plug-in formats):
// their insides are never a download's plug-ins.
bool hasBundleExtension(const std::string& ext) {
    static const std::set<std::string> kBundleExtensions = {
        "aaxplugin", "app",    "appex",      "bundle",  "clap",   "dext", "dsym",
        "framework", "kext",   "mdimporter", "plugin",  "prefpane", "qlgenerator",
        "saver",     "systemextension", "vst", "xpc"};
    return kBundleExtensions.contains(ext);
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

// Only files and folders are opened: a FIFO or a device named "x.zip" in a
// dropped folder would block the read or never end.
bool isFileOrFolder(const fs::path& item) {
    struct stat st {};
    return ::stat(item.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// A folder the walk never enters because it is a bundle of another kind: a
// known bundle extension, or Contents/Info.plist inside.
bool isOtherBundle(const fs::path& folder) {
    std::error_code ec;
    return hasBundleExtension(lowercasedExtension(folder)) ||
           fs::is_regular_file(folder / "Contents" / "Info.plist", ec);
}

}  // namespace

void processItem(const fs::path& item, UnpackWalk& walk, int depth) {
    if (depth > kMaxUnpackDepth) {
        return;
    }
    if (!isFileOrFolder(item)) {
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
    // A container whose contents could not be scanned is not opened at all.
    const bool contentsReachable = depth + 1 <= kMaxUnpackDepth;
    if (ext == "zip") {
        if (!contentsReachable) {
            return;
        }
        const fs::path destination = walk.workDir / ("zip_" + makeUUIDString());
        createFolder(destination);
        if (walk.backend.extractZip(item, destination, walk.budget) == ZipExtraction::damaged) {
            walk.damagedArchives.push_back(fileName(item));
        }
        scanDirectory(destination, walk, depth + 1);
        return;
    }
    if (ext == "dmg") {
        if (!contentsReachable) {
            return;
        }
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

void scanDirectory(const fs::path& folder, UnpackWalk& walk, int depth, int folderDepth) {
    if (depth > kMaxUnpackDepth || folderDepth > kMaxFolderDepth) {
        return;
    }
    for (const auto& entry : listFolder(folder)) {
        walk.budget.checkCancelled();
        const std::string ext = lowercasedExtension(entry.path);
        const std::string name = fileName(entry.path);
        if (isRecognised(ext)) {
            processItem(entry.path, walk, depth + 1);
        } else if (entry.isDirectory && text::lowercased(name) != "applications" &&
                   name != "__MACOSX" && !isOtherBundle(entry.path)) {
            // Any other folder is entered whatever its name ("Serum 1.3.5").
            // Applications is left out so a disk image's link to the system's
            // folder (or a copy of it) is never walked; __MACOSX holds only the
            // Finder's resource forks, whose empty bundle shells would replace
            // the real bundles of the same name.
            scanDirectory(entry.path, walk, depth, folderDepth + 1);
        }
    }
}

namespace {

// "Foo.vst3/" names the bundle, not its insides; "." and ".." name folders.
fs::path withoutTrailingSeparators(const fs::path& source) {
    fs::path p = source.lexically_normal();
    if (!p.has_filename() || p.filename() == "." || p.filename() == "..") {
        std::error_code ec;
        const fs::path absolute = fs::absolute(p, ec);
        p = ec ? p : absolute.lexically_normal();
    }
    while (!p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return p;
}

std::string lowercasedReason(int error) {
    std::string reason = std::generic_category().message(error);
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

// Refuses, before anything is created, what cannot be unpacked: a path that
// is not there or cannot be read, and anything but a file or a folder (a FIFO
// would block the first read for ever, a device would never end).
void checkDroppedItem(const fs::path& source, const std::string& name) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            throw UnpackError(6, name + " does not exist.");
        }
        throw UnpackError(6, "Could not read " + name + ": " + lowercasedReason(error) + ".");
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw UnpackError(6, name + " is not a file or a folder, so it cannot be unpacked.");
    }
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
    const int fd = ::open(source.c_str(), flags);
    if (fd < 0) {
        throw UnpackError(6, "Could not read " + name + ": " + lowercasedReason(errno) + ".");
    }
    ::close(fd);
}

}  // namespace

UnpackedResult unpack(const HostEnvironment& env, const fs::path& givenSource,
                      ContainerBackend& backend, ExtractionLimits limits, fs::path* createdStaging,
                      const UnpackControl& control) {
    const fs::path sourceURL = withoutTrailingSeparators(givenSource);
    const std::string sourceName = fileName(sourceURL);
    checkDroppedItem(sourceURL, sourceName);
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
    std::vector<std::string> damagedArchives;
    ExtractionBudget budget(sourceName, limits, control);
    UnpackWalk walk{env,      backend,           budget,         stagedPlugins,
                    stagedLibrary, workDir, installerAppNames, damagedArchives};
    try {
        processItem(sourceURL, walk, 0);
        budget.checkCancelled();
    } catch (const UnpackCancelled&) {
        discardStaging();
        throw;
    } catch (const UnpackError& e) {
        // A tool stopped by the same Ctrl-C fails on its own; the stop is
        // what the caller asked for. A download past the safety limits may
        // have filled gigabytes: never leave that to the clean-up two hours
        // later.
        if (budget.cancelRequested() || e.code() == 4) {
            discardStaging();
        }
        if (budget.cancelRequested()) {
            throw UnpackCancelled(sourceName);
        }
        throw;
    } catch (...) {
        if (budget.cancelRequested()) {
            discardStaging();
            throw UnpackCancelled(sourceName);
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
        budget.checkCancelled();
        if (auto plugin = MacPluginScanner::inspectPluginBundle(env, request)) {
            plugins.push_back(std::move(*plugin));
        }
    }

    if (!plugins.empty()) {
        return {std::move(plugins), staging};
    }
    discardStaging();
    if (budget.cancelRequested()) {
        throw UnpackCancelled(sourceName);
    }
    if (!installerAppNames.empty()) {
        throw UnpackError(1, "This download uses an installer app (" + installerAppNames.front() +
                                 "). Install it on this Mac first, then click Refresh and pick the "
                                 "plug-in from the list.");
    }
    if (!damagedArchives.empty()) {
        throw UnpackError(5, "The archive " + damagedArchives.front() +
                                 " is damaged or incomplete, so no plug-in could be found in "
                                 "it. Download it again.");
    }
    throw UnpackError(
        1, "No Apple Silicon .vst3 or .component plug-ins were found inside " + sourceName + ".");
}

UnpackedResult unpack(const HostEnvironment& env, const fs::path& sourceURL, fs::path* createdStaging,
                      const UnpackControl& control) {
    const auto backend = makeDefaultContainerBackend(env);
    return unpack(env, sourceURL, *backend, {}, createdStaging, control);
}

}  // namespace tessavox::MacInstallerUnpacker
