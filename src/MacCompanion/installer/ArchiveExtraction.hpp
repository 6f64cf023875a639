#pragma once
// In-process reading of zip archives and installer packages with libarchive.
// Each reader enables only the formats its step expects, never "all": with
// every format on, libarchive takes an HFS+ image for an empty tar.
#include <filesystem>

#include "MacCompanion/installer/ExtractionBudget.hpp"

namespace tessavox {

enum class ZipExtraction {
    complete,
    damaged,  // not a zip, cut short, or an entry's data damaged: what could be read was written
};

// Extracts a zip archive into the existing folder `destination`. Entries that
// would land outside it, device nodes and links leaving it are skipped; set-id
// bits are dropped. A damaged archive leaves what could be read. Throws
// UnpackError(4) when the budget runs out (also before the first entry, when
// the archive declares more entries than the budget has left) and
// UnpackCancelled when the caller stops it.
ZipExtraction extractZipArchive(const std::filesystem::path& archive,
                                const std::filesystem::path& destination, ExtractionBudget& budget);

// Expands a flat installer package (xar) into `destination`, which must not
// exist yet, the way "pkgutil --expand-full" does: the xar's tree as it is,
// with every component's Payload (cpio compressed with gzip, xz or bzip2, or a
// pbzx stream) expanded into a "Payload/" folder instead of the file. False
// when the package cannot be read; throws UnpackError(4) past the budget.
bool expandInstallerPackage(const std::filesystem::path& package,
                            const std::filesystem::path& destination, ExtractionBudget& budget);

}  // namespace tessavox
