#pragma once
// Builds Mach-O executables for tests, the sample library and benchmarks:
// thin 64-bit files and fat files with 32- or 64-bit headers in either byte
// order, LC_SEGMENT_64 commands with section headers, and code regions filled
// with plausible A64 instructions or random bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/FileBytes.hpp"  // writeFileBytes, used with every writer here

namespace tessavox::fixtures {

inline constexpr std::uint32_t kCpuTypeX86_64 = 0x01000007;
inline constexpr std::uint32_t kCpuTypeArm64 = 0x0100000C;

// Layout of every slice written here: the 32-byte header, then one
// LC_SEGMENT_64 (72 bytes plus 80 per section) per segment name in order of
// first appearance among the sections, then a __LINKEDIT segment without
// sections when there is trailing data, then one LC_BUILD_VERSION. So the first
// section header starts at slice offset 104. The first segment starts at file
// offset 0 (it holds the header, like __TEXT does), later ones on a page
// boundary; sections are 16-byte aligned and hold real bytes at their offsets.
inline constexpr std::size_t kMachOHeaderSize = 32;
inline constexpr std::size_t kSegmentCommandSize = 72;
inline constexpr std::size_t kSectionHeaderSize = 80;
inline constexpr std::size_t kFirstSectionHeaderOffset = kMachOHeaderSize + kSegmentCommandSize;

enum class CodeFill { plausibleInstructions, randomBytes };

struct MachOSection {
    std::string segment = "__TEXT";
    std::string name = "__text";
    std::uint32_t flags = 0x80000400;  // pure and some instructions
    std::uint64_t size = 4096;
    CodeFill fill = CodeFill::plausibleInstructions;
};

struct MachOSlice {
    std::uint32_t cpuType = kCpuTypeArm64;
    std::uint32_t cpuSubtype = 0;
    std::vector<MachOSection> sections{MachOSection{}};
    std::string trailingData;  // appended after the sections (strings, markers)
};

enum class FatHeaderKind { fat32BigEndian, fat64BigEndian, fat32LittleEndian, fat64LittleEndian };

// A thin little-endian 64-bit Mach-O (magic 0xFEEDFACF).
std::string writeThinMachO(const MachOSlice& slice, std::uint64_t seed = 1);
// A universal file; slices aligned to 4096 bytes.
std::string writeFatMachO(const std::vector<MachOSlice>& slices, FatHeaderKind kind,
                          std::uint64_t seed = 1);

}  // namespace tessavox::fixtures
