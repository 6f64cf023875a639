#pragma once
// How the unpacker opens the containers of a download without installing
// anything. On macOS the system tools do it (hdiutil, pkgutil); on Linux 7-Zip
// opens disk images into a work folder and libarchive expands packages. Zip
// archives are read in-process with libarchive on both.
//
// Every backend keeps what it writes inside the destination it is given:
// no absolute paths, no "..", no link followed or written through to the
// outside, no device nodes, no set-id bits; links whose targets leave the
// destination are not created.
#include <filesystem>
#include <memory>
#include <optional>

#include "MacCompanion/installer/ArchiveExtraction.hpp"
#include "MacCompanion/installer/ExtractionBudget.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

class ContainerBackend {
  public:
    virtual ~ContainerBackend() = default;

    // Opens a disk image read-only and returns the folder to scan as its
    // volume, or nothing when the image cannot be opened. `workDir` is the
    // staging folder's scratch space, for backends that extract instead of
    // mounting. Only the first volume is offered.
    virtual std::optional<std::filesystem::path> attachDiskImage(
        const std::filesystem::path& image, const std::filesystem::path& workDir,
        ExtractionBudget& budget) = 0;
    // Releases what attachDiskImage returned; called after every successful
    // attach, also when scanning the volume failed. Never throws.
    virtual void detachDiskImage(const std::filesystem::path& mountPoint) noexcept = 0;

    // Expands an installer package into `destination` (which does not exist yet)
    // as "pkgutil --expand-full" lays it out: one folder per component package
    // with its PackageInfo, and its payload expanded into "Payload/". False when
    // the package cannot be expanded. Throws UnpackError(4) past the budget.
    virtual bool expandPackage(const std::filesystem::path& package,
                               const std::filesystem::path& destination,
                               ExtractionBudget& budget) = 0;

    // Extracts a zip archive into the existing folder `destination`. A damaged
    // archive leaves whatever could be read; only the budget throws. The same
    // in-process reader on every system, so no backend replaces it.
    ZipExtraction extractZip(const std::filesystem::path& archive,
                             const std::filesystem::path& destination, ExtractionBudget& budget) {
        return extractZipArchive(archive, destination, budget);
    }
};

// hdiutil and pkgutil through runTool with the tools of `env`; builds on every
// system so tests can run it against fake tools.
std::unique_ptr<ContainerBackend> makeSystemToolContainerBackend(const HostEnvironment& env);
// 7-Zip for disk images, libarchive for packages; builds on every system.
std::unique_ptr<ContainerBackend> makeInProcessContainerBackend(const HostEnvironment& env);
// The system tools on macOS, the in-process backend elsewhere.
std::unique_ptr<ContainerBackend> makeDefaultContainerBackend(const HostEnvironment& env);

}  // namespace tessavox
