#pragma once
// Picks plug-ins named on the command line out of a scan: by display name,
// bundle name or bundle path. An unknown name is a usage error that lists
// close matches; a plug-in that cannot run on the device is an error with its
// reason.
#include <string>
#include <string_view>
#include <vector>

#include "MacCompanion/scanner/InstalledScan.hpp"
#include "cli/CommandLine.hpp"

namespace tessavox::cli {

std::vector<DiscoveredMacPlugin> selectPlugins(const InstalledScanResult& scan,
                                               const std::vector<std::string>& names);

// Usage errors, before any scan: `command` needs plug-in names or --all, not both.
void checkPluginArguments(std::string_view command, const ParsedArguments& args);
// Every compatible plug-in for --all (an error when there is none), else the named ones.
std::vector<DiscoveredMacPlugin> selectPlugins(const InstalledScanResult& scan,
                                               const ParsedArguments& args);

}  // namespace tessavox::cli
