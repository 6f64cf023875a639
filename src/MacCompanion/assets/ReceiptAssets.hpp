#pragma once
// Companion folders found through the system's installer receipts
// (pkgutil --file-info / --files / --pkg-info). Where there is no receipt
// database (Linux), the tool is absent and every answer is empty.
#include <filesystem>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

struct ReceiptFolderCandidate {
    std::string macPath;  // as the Mac sees it ("/Library/Audio/Presets/Foo")
    std::string destSubpath;
    std::string title;

    bool operator==(const ReceiptFolderCandidate&) const = default;
};

namespace MacPluginScanner {

// `bundleURL` is the bundle's location on this machine; it is handed to the tool
// as its Mac path. Candidates whose folder (resolved under the system root) is
// not a directory are left out. Never fails.
std::vector<ReceiptFolderCandidate> discoverFoldersViaPkgutil(const HostEnvironment& env,
                                                             const std::filesystem::path& bundleURL);

// Receipt folders of one plug-in that its folder list does not already offer.
std::vector<DiscoveredAssetFolder> discoverReceiptAssetsLazily(const HostEnvironment& env,
                                                              const DiscoveredMacPlugin& plugin);

}  // namespace MacPluginScanner
}  // namespace tessavox
