#pragma once
// Removes staging folders that an earlier run left behind: "TessavoxDrop-…"
// and "TessavoxPkg-…" entries of the temporary directory last modified more
// than two hours ago. Nothing else there is ever touched. Never fails.
#include <chrono>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

inline constexpr std::chrono::seconds kStaleStagingAge{7200};

namespace MacInstallerUnpacker {

void cleanupStaleStagingDirectories(
    const HostEnvironment& env,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace MacInstallerUnpacker
}  // namespace tessavox
