#pragma once
// Folders the user adds by hand to a plug-in: where they go on the device and
// the folder record they become.
#include <filesystem>
#include <string>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

// Where a hand-picked folder goes below the device's library root. A folder
// inside a macOS Library keeps its path relative to Library; the shared
// Spectrasonics folder goes where its instruments look for it; anything else
// goes under Audio/Presets/<vendor>/<plug-in>/<folder name>.
std::string mapCustomFolderDestination(const HostEnvironment& env, const std::filesystem::path& url,
                                       const DiscoveredMacPlugin& plugin);

// The record of a hand-picked folder: included, overwriting on the device, with
// an id of "custom|" + its path + "->" + `destination`.
DiscoveredAssetFolder makeCustomAssetFolder(const std::filesystem::path& url,
                                            const std::string& destination,
                                            const FolderStatistics& size);

}  // namespace tessavox
