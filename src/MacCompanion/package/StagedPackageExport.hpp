#pragma once
// The staging route of the package export: every file is copied into a
// "TessavoxPkg-<UUID>" folder in the temporary directory first, and that
// folder is packed. Gives the same entries as the default route at the cost
// of a second write of every byte. Internal to package/; callers use
// createTessavoxArchiveSync with viaStagingFolder set.
#include "MacCompanion/package/PackageExport.hpp"

namespace tessavox {

PackageExportResult exportThroughStagingFolder(const PackageExportOptions& options);

}  // namespace tessavox
