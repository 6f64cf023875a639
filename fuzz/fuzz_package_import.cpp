// A .tessavox package arrives from anywhere: whatever its bytes, the import
// must not crash, must end with a result or a PackageImportError, and must
// write nothing beside the receiver's folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzWorkFolder.hpp"
#include "receiver/PackageImport.hpp"

namespace {

namespace fs = std::filesystem;
using fuzzing::workFolder;
using fuzzing::writeInput;
constexpr char kTarget[] = "fuzz_package_import";

// Small, so a bomb ends quickly and the disk stays clean.
constexpr tessavox::PackageImportLimits kLimits{8ULL << 20, 2000, 64 * 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path input = workFolder(kTarget) / "in.tessavox";
    const fs::path output = workFolder(kTarget) / "receiver";
    if (writeInput(input, data, size)) {
        try {
            (void)tessavox::importTessavoxPackage(input, output, kLimits);
        } catch (const tessavox::PackageImportError&) {
            // Refused or stopped: the expected answer to most inputs.
        }
    }
    for (const auto& entry : fs::directory_iterator(workFolder(kTarget))) {
        if (entry.path() != input && entry.path() != output) {
            __builtin_trap();  // written outside the receiver's folder
        }
    }
    // Removed after every input: libFuzzer may leave through _Exit, which
    // skips static destructors.
    fs::remove_all(output);
    fs::remove(input);
    return 0;
}
