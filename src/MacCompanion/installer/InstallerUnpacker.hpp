#pragma once
// Opens a downloaded disk image, installer package, zip archive or bare
// plug-in bundle without installing anything, stages every VST3 and Audio
// Unit bundle found (also in nested containers) with the library files the
// installer would have written, and inspects the staged bundles like
// installed ones.
//
// Staging layout, inside the user's temporary directory:
//   TessavoxDrop-<UUID>/Plugins   the bundles found, each under its own name
//                       Library   harvested library files, laid out like /Library
//                       Work      scratch: zip_<UUID>, pkg_<UUID>, dmg_<UUID>
#include <filesystem>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/installer/ContainerBackend.hpp"
#include "MacCompanion/installer/ExtractionBudget.hpp"
#include "MacCompanion/installer/UnpackError.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

struct UnpackedResult {
    std::vector<DiscoveredMacPlugin> plugins;  // never empty
    // Holds the staged bundles and files; lives as long as the plug-ins are
    // offered, and the caller removes it.
    std::filesystem::path stagingDirectory;
};

namespace MacInstallerUnpacker {

inline constexpr std::string_view kStagingPrefix = "TessavoxDrop-";
// A call whose depth is above this does nothing. Opening a container (the
// dropped folder, a disk image, an archive) and processing one of its entries
// each add one, so containers nested in containers stop after a few levels.
inline constexpr int kMaxUnpackDepth = 4;
// Plain folders inside one container count apart: downloads often keep their
// bundles a few folders down ("Product/Mac/VST3/Foo.vst3").
inline constexpr int kMaxFolderDepth = 8;

// What every step of one unpacking shares.
struct UnpackWalk {
    const HostEnvironment& env;
    ContainerBackend& backend;
    ExtractionBudget& budget;
    std::filesystem::path stagedPlugins;
    std::filesystem::path stagedLibrary;
    std::filesystem::path workDir;
    // File names of the installer apps met, in the order met.
    std::vector<std::string>& installerAppNames;
    // File names of the archives that could not be read to their end.
    std::vector<std::string>& damagedArchives;
};

// Throws UnpackError (codes 1 to 6) or std::system_error for a failed copy or
// folder creation. On codes 1, 4 and 5 the staging folder is removed; code 6
// comes before it is made; on other failures it is left to the stale
// clean-up. Throws UnpackCancelled, with the staging folder removed, once
// `control.cancelled` is set.
// `createdStaging`, when given, receives the staging folder as soon as it
// exists, so a caller can remove what a failed unpacking left.
UnpackedResult unpack(const HostEnvironment& env, const std::filesystem::path& sourceURL,
                      ContainerBackend& backend, ExtractionLimits limits = {},
                      std::filesystem::path* createdStaging = nullptr,
                      const UnpackControl& control = {});
// With the system's own backend.
UnpackedResult unpack(const HostEnvironment& env, const std::filesystem::path& sourceURL,
                      std::filesystem::path* createdStaging = nullptr,
                      const UnpackControl& control = {});

void processItem(const std::filesystem::path& item, UnpackWalk& walk, int depth);
// `folderDepth`: plain folders entered since the container that holds `folder`.
void scanDirectory(const std::filesystem::path& folder, UnpackWalk& walk, int depth,
                   int folderDepth = 0);

}  // namespace MacInstallerUnpacker
}  // namespace tessavox
