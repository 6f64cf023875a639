// Feeds arbitrary bytes, as a file, to both Mach-O readers. They only take
// paths, so each input goes through one fixed per-process temp file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzWorkFolder.hpp"
#include "MacCompanion/scanner/ExecutableInspection.hpp"

namespace {

const std::filesystem::path& inputPath() {
    static const std::filesystem::path path =
        "/tmp/fuzz_executable_inspection." + std::to_string(::getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzing::writeInput(inputPath(), data, size)) {
        return 0;
    }
    const auto architectures = tessavox::MacPluginScanner::inspectMachO(inputPath());
    if (architectures.archs.size() > 2) {
        __builtin_trap();  // each of the two architectures is listed at most once
    }
    (void)tessavox::MacPluginScanner::detectEncryptedArm64Code(inputPath());
    // Removed after every input: libFuzzer may leave through _Exit, which
    // skips static destructors.
    std::remove(inputPath().c_str());
    return 0;
}
