#pragma once
// Plug-in and folder records made by hand for the tests of the code that
// copies selections (transfer queue, package export).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox::fixtures {

// An included folder with the usual "source->destination" id.
inline DiscoveredAssetFolder includedFolder(std::string title, std::filesystem::path source,
                                            std::string destination, std::vector<AssetSourceEntry> extras = {}) {
    DiscoveredAssetFolder f;
    f.id = source.string() + "->" + destination;
    f.title = std::move(title);
    f.sourceURL = std::move(source);
    f.destinationLibrarySubpath = std::move(destination);
    f.extraSources = std::move(extras);
    f.isIncluded = true;
    return f;
}

// A plug-in whose bundle name is the bundle's file name.
inline DiscoveredMacPlugin pluginAt(std::string displayName, std::filesystem::path bundle,
                                    std::vector<DiscoveredAssetFolder> folders = {}) {
    DiscoveredMacPlugin p;
    p.displayName = std::move(displayName);
    p.bundleName = bundle.filename().string();
    p.bundleURL = std::move(bundle);
    p.assetFolders = std::move(folders);
    return p;
}

}  // namespace tessavox::fixtures
