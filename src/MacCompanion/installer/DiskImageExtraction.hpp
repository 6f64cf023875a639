#pragma once
// Disk images without mounting: 7-Zip (the tool of `env.tools.sevenZip`)
// extracts the image's main volume into a fresh folder inside `workDir`, which
// then stands in for the mount point. Links that would leave that folder,
// device nodes and set-id bits do not survive.
#include <filesystem>
#include <optional>

#include "MacCompanion/installer/ExtractionBudget.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

// The folder holding the volume's files, or nothing when 7-Zip cannot read the
// image. Checks the listing against the budget before writing anything and
// throws UnpackError(4) when it does not fit.
std::optional<std::filesystem::path> extractDiskImage(const HostEnvironment& env,
                                                      const std::filesystem::path& image,
                                                      const std::filesystem::path& workDir,
                                                      ExtractionBudget& budget);

}  // namespace tessavox
