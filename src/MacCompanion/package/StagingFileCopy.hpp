#pragma once
// The copy of one regular file into the export's staging folder: an
// independent copy (never a hard link) carrying the source's permissions and
// times.
#include <sys/stat.h>

#include <filesystem>

#include "MacCompanion/package/ExportCancelToken.hpp"

namespace tessavox {

// Copies `source` (a regular file, links not followed) to `destination`, which
// must not exist. Returns 0, or the errno of the failure (ENOSPC for a full
// disk), in which case no partial destination is left. Checks `token`
// (optional) between blocks and throws ExportCancelled, leaving no partial
// destination either. `st` is the source's lstat.
int copyStagingFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const struct stat& st, const ExportCancelToken* token);

}  // namespace tessavox
