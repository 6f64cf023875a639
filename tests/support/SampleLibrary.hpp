#pragma once
// A realistic Mac plug-in library for demos, tests and benchmarks: VST3 and
// Audio Unit bundles of the makers the vendor catalogue knows and of unknown
// ones, universal, arm64-only and Intel-only executables, a UAD plug-in,
// protected ones (a marker folder, markers deep in the executable, encrypted
// arm64 code), module descriptions, component lists, and preset, sample and
// support folders. Optionally many more generated plug-ins with preset trees,
// for measuring the scan.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tessavox::fixtures {

struct SampleLibraryOptions {
    // Code bytes per architecture slice of the hand-made plug-ins.
    std::uint64_t executableCodeBytes = 192 * 1024;
    // Extra generated plug-ins (in vendor sub-folders) and the preset files
    // spread over their preset folders.
    std::size_t generatedPlugins = 0;
    std::size_t generatedPresetFiles = 0;
};

struct SampleLibraryLayout {
    std::filesystem::path root;  // stands for "/"
    std::filesystem::path home;  // the user's home
};

// Writes the library under dir/root and dir/home (dir is created; existing
// files are overwritten, nothing outside dir is touched).
SampleLibraryLayout writeSampleLibrary(const std::filesystem::path& dir,
                                       const SampleLibraryOptions& options = {});

}  // namespace tessavox::fixtures
