#pragma once
// Picks plug-ins named on the command line out of a scan: by display name,
// bundle name or bundle path. An unknown name is a usage error that lists
// close matches; a plug-in that cannot run on the device is an error with its
// reason.
#include <string>
#include <vector>

#include "MacCompanion/scanner/InstalledScan.hpp"

namespace tessavox::cli {

std::vector<DiscoveredMacPlugin> selectPlugins(const InstalledScanResult& scan,
                                               const std::vector<std::string>& names);

}  // namespace tessavox::cli
