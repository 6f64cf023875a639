#pragma once
// Bounded readers of Mach-O executables: which Mac architectures a file holds
// and whether its arm64 code looks encrypted. They read at most 4096 bytes of
// header, 32 bytes of slice header, 2,000,000 bytes of load commands and eight
// 1024-byte samples per code region; never the whole file. Any irregularity
// gives the negative answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessavox {

struct MachOArchitectures {
    bool hasArm64 = false;
    std::vector<std::string> archs;  // "x86_64" / "arm64", each once, in order seen

    bool operator==(const MachOArchitectures&) const = default;
};

namespace MacPluginScanner {

MachOArchitectures inspectMachO(const std::filesystem::path& url);
bool detectEncryptedArm64Code(const std::filesystem::path& url);

}  // namespace MacPluginScanner
}  // namespace tessavox
