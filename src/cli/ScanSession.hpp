#pragma once
// The scan the window runs, for the commands that need the plug-in lists:
// the stale clean-up, the installed scan, then the protection search run to
// completion with every detection moved to the incompatible list.
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/scanner/InstalledScan.hpp"
#include "cli/CommandLine.hpp"

namespace tessavox::cli {

InstalledScanResult scanLikeTheWindow(const HostEnvironment& env, Progress& progress);

}  // namespace tessavox::cli
