// A .tessavox package arrives from anywhere: whatever its bytes, the import
// must not crash, must end with a result or a PackageImportError, and must
// write nothing beside the receiver's folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "receiver/PackageImport.hpp"

namespace {

namespace fs = std::filesystem;

// Small, so a bomb ends quickly and the disk stays clean.
constexpr tessavox::PackageImportLimits kLimits{8ULL << 20, 2000, 64 * 1024};

// One work folder per process: the package and the receiver's folder
// inside, nothing else, so any stray write shows up beside them.
const fs::path& workFolder() {
    static const fs::path path = [] {
        fs::path p =
            fs::temp_directory_path() / ("fuzz_package_import." + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return path;
}

bool writeInput(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path input = workFolder() / "in.tessavox";
    const fs::path output = workFolder() / "receiver";
    if (writeInput(input, data, size)) {
        try {
            (void)tessavox::importTessavoxPackage(input, output, kLimits);
        } catch (const tessavox::PackageImportError&) {
            // Refused or stopped: the expected answer to most inputs.
        }
    }
    for (const auto& entry : fs::directory_iterator(workFolder())) {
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
