#pragma once
// Reading an expanded installer package without installing it: plug-in
// bundles go to the staging "Plugins" folder, and the presets, sounds and
// support files the installer would have put into the Mac's library folders
// go under the same relative paths into the staging "Library" folder.
#include <filesystem>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox::MacInstallerUnpacker {

// The install location a component's PackageInfo names, "/" when it names none.
std::string installLocation(const std::string& packageInfoText);

// A file's extension without the dot, lower-cased ("" when it has none).
std::string lowercasedExtension(const std::filesystem::path& p);

// Throws std::system_error when a copy or a folder creation fails. `mayMove`:
// the expanded package is our own scratch copy, so its files may be moved.
void harvestExpandedPkg(const std::filesystem::path& at, const std::filesystem::path& stagedPlugins,
                        const std::filesystem::path& stagedLibrary, bool mayMove = false);

// The harvested library folders as asset folders ("Installer Presets", ...),
// each only when it holds at least one file. Never fails.
std::vector<DiscoveredAssetFolder> collectStagedLibraryAssets(const HostEnvironment& env,
                                                              const std::filesystem::path& stagedLibrary);

}  // namespace tessavox::MacInstallerUnpacker
