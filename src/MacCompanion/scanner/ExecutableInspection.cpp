#include "MacCompanion/scanner/ExecutableInspection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>

namespace tessavox::MacPluginScanner {
namespace {

// Mach-O layout constants (see <mach-o/loader.h> and <mach-o/fat.h>).
constexpr std::uint32_t kMagicThin64 = 0xFEEDFACF;
constexpr std::uint32_t kMagicFat32BigEndian = 0xBEBAFECA;     // CA FE BA BE on disk
constexpr std::uint32_t kMagicFat64BigEndian = 0xBFBAFECA;     // CA FE BA BF on disk
constexpr std::uint32_t kMagicFat32LittleEndian = 0xCAFEBABE;  // BE BA FE CA on disk
constexpr std::uint32_t kMagicFat64LittleEndian = 0xCAFEBABF;  // BF BA FE CA on disk
constexpr std::uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr std::uint32_t kCpuTypeArm64 = 0x0100000C;  // arm64e shares it
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::size_t kFatEntrySize32 = 20;
constexpr std::size_t kFatEntrySize64 = 32;
constexpr std::size_t kMachHeader64Size = 32;
constexpr std::size_t kSegmentCommand64Size = 72;
constexpr std::size_t kSection64Size = 80;
constexpr std::uint32_t kSectionPureInstructions = 0x80000000;
constexpr std::uint32_t kSectionSomeInstructions = 0x400;

// Reads are bounded so a hostile file can never make us read or allocate much:
// real headers fit in the first page, and real load commands stay far below
// two megabytes even for the largest plug-ins.
constexpr std::size_t kHeaderReadLimit = 4096;
constexpr std::uint32_t kMaxFatEntries = 16;
constexpr std::uint32_t kMaxLoadCommandsSize = 2'000'000;

// Encryption test: eight 1024-byte samples spread over each code region, and
// at least 256 words overall so a handful of odd words cannot decide it.
constexpr std::uint64_t kMinRegionSize = 1024;
constexpr std::size_t kSampleSize = 1024;
constexpr std::uint64_t kSamplesPerRegion = 8;
constexpr std::uint64_t kMinWords = 256;
constexpr std::uint64_t kImplausiblePercent = 10;

using Bytes = std::span<const unsigned char>;

// Callers check `offset + width <= bytes.size()` before every call.
std::uint32_t u32LE(Bytes bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}
std::uint32_t u32BE(Bytes bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}
std::uint64_t u64LE(Bytes bytes, std::size_t offset) {
    return std::uint64_t{u32LE(bytes, offset)} | std::uint64_t{u32LE(bytes, offset + 4)} << 32;
}
std::uint64_t u64BE(Bytes bytes, std::size_t offset) {
    return std::uint64_t{u32BE(bytes, offset)} << 32 | std::uint64_t{u32BE(bytes, offset + 4)};
}

bool fits(Bytes bytes, std::size_t offset, std::size_t width) {
    return offset <= bytes.size() && width <= bytes.size() - offset;
}

// Reads at `offset` through the executable's descriptor, served from the head
// already read where it covers the range: up to out.size() bytes, fewer only at
// end of file; empty on error, including offsets the system cannot seek to.
class Reader {
  public:
    Reader(int fd, std::span<const unsigned char> head, bool headIsWholeFile)
        : fd_(fd), head_(head), headIsWholeFile_(headIsWholeFile) {}

    std::optional<std::size_t> readAt(std::uint64_t offset, std::span<unsigned char> out) const {
        if (offset < head_.size() && (out.size() <= head_.size() - offset || headIsWholeFile_)) {
            const std::size_t n = std::min<std::size_t>(out.size(), head_.size() - offset);
            std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
            return n;
        }
        if (headIsWholeFile_ && offset >= head_.size()) {
            return 0;
        }
        return readFully(fd_, offset, out);
    }

    static std::optional<std::size_t> readFully(int fd, std::uint64_t offset,
                                                std::span<unsigned char> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            const std::uint64_t position = offset + done;
            if (position < offset ||
                position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
                return std::nullopt;
            }
            const ssize_t got =
                ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(position));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

  private:
    int fd_;
    std::span<const unsigned char> head_;
    bool headIsWholeFile_;
};

struct FatLayout {
    bool bigEndian;
    std::size_t entrySize;
};

std::optional<FatLayout> fatLayout(std::uint32_t magic) {
    switch (magic) {
        case kMagicFat32BigEndian:
            return FatLayout{true, kFatEntrySize32};
        case kMagicFat64BigEndian:
            return FatLayout{true, kFatEntrySize64};
        case kMagicFat32LittleEndian:
            return FatLayout{false, kFatEntrySize32};
        case kMagicFat64LittleEndian:
            return FatLayout{false, kFatEntrySize64};
        default:
            return std::nullopt;
    }
}

std::uint32_t readU32(Bytes bytes, std::size_t offset, const FatLayout& layout) {
    return layout.bigEndian ? u32BE(bytes, offset) : u32LE(bytes, offset);
}

// Entry count of a fat header capped at kMaxFatEntries; 0 when there is none.
std::uint32_t examinedFatEntries(Bytes header, const FatLayout& layout) {
    if (!fits(header, 4, 4)) {
        return 0;
    }
    return std::min(readU32(header, 4, layout), kMaxFatEntries);
}

// File offset of the arm64 code: 0 for a thin arm64 file, the first arm64
// slice of a universal file, nothing otherwise.
std::optional<std::uint64_t> arm64SliceOffset(Bytes header) {
    const std::uint32_t magic = u32LE(header, 0);
    if (magic == kMagicThin64) {
        return u32LE(header, 4) == kCpuTypeArm64 ? std::optional<std::uint64_t>{0} : std::nullopt;
    }
    const auto layout = fatLayout(magic);
    if (!layout) {
        return std::nullopt;
    }
    const std::uint32_t count = examinedFatEntries(header, *layout);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 8 + i * layout->entrySize;
        if (!fits(header, entry, layout->entrySize)) {
            return std::nullopt;
        }
        if (readU32(header, entry, *layout) != kCpuTypeArm64) {
            continue;
        }
        if (layout->entrySize == kFatEntrySize32) {
            return readU32(header, entry + 8, *layout);
        }
        return layout->bigEndian ? u64BE(header, entry + 8) : u64LE(header, entry + 8);
    }
    return std::nullopt;
}

struct CodeRegion {
    std::uint64_t start;
    std::uint64_t size;
};

std::string segmentName(Bytes section) {
    std::string name;
    for (std::size_t i = 16; i < 32 && section[i] != 0; ++i) {
        name.push_back(static_cast<char>(section[i]));
    }
    return name;
}

bool isCodeSection(Bytes section) {
    const std::uint32_t flags = u32LE(section, 64);
    return segmentName(section) == "__TEXT" &&
           (flags & (kSectionPureInstructions | kSectionSomeInstructions)) != 0 &&
           u64LE(section, 40) >= kMinRegionSize && u32LE(section, 48) != 0;
}

// Adds the code sections of one LC_SEGMENT_64 command. False when a region's
// file position does not fit in 64 bits: such a file cannot be real.
bool collectSegmentRegions(Bytes command, std::uint64_t sliceOffset,
                           std::vector<CodeRegion>& regions) {
    const std::uint32_t sectionCount = u32LE(command, 64);
    std::size_t at = kSegmentCommand64Size;
    for (std::uint32_t i = 0; i < sectionCount && fits(command, at, kSection64Size);
         ++i, at += kSection64Size) {
        const Bytes section = command.subspan(at, kSection64Size);
        if (!isCodeSection(section)) {
            continue;
        }
        const std::uint64_t fileOffset = u32LE(section, 48);
        if (sliceOffset > std::numeric_limits<std::uint64_t>::max() - fileOffset) {
            return false;
        }
        regions.push_back({sliceOffset + fileOffset, u64LE(section, 40)});
    }
    return true;
}

std::optional<std::vector<CodeRegion>> codeRegions(Bytes commands, std::uint32_t commandCount,
                                                   std::uint64_t sliceOffset) {
    std::vector<CodeRegion> regions;
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < commandCount && fits(commands, position, 8); ++i) {
        const std::uint32_t command = u32LE(commands, position);
        const std::uint32_t size = u32LE(commands, position + 4);
        if (size < 8 || !fits(commands, position, size)) {
            break;
        }
        if (command == kLcSegment64 && size >= kSegmentCommand64Size &&
            !collectSegmentRegions(commands.subspan(position, size), sliceOffset, regions)) {
            return std::nullopt;
        }
        position += size;
    }
    return regions;
}

// Bits 25-28 select the top-level A64 encoding group. Groups 1-3 are unallocated
// or SVE, and group 0 outside 0x0000xxxx (UDF) is reserved: compiled code rarely
// lands there, uniformly random words do about one time in four.
bool isImplausibleWord(std::uint32_t word) {
    const std::uint32_t group = (word >> 25) & 0xF;
    return (group >= 1 && group <= 3) || (group == 0 && word >= 0x10000);
}

struct WordCounts {
    std::uint64_t total = 0;
    std::uint64_t implausible = 0;
    std::uint64_t samples = 0;
};

// Samples one region into `counts`; false on a read error or a sample position
// beyond what a file offset can hold.
bool sampleRegion(const Reader& file, const CodeRegion& region, WordCounts& counts) {
    // region.size >= 1024, so w >= 0; floor(k*w/7) is computed without the
    // overflow that k*w could cause for a hostile 64-bit size.
    const std::uint64_t w = region.size / 4 - kSampleSize / 4;
    std::array<unsigned char, kSampleSize> buffer{};
    for (std::uint64_t k = 0; k < kSamplesPerRegion; ++k) {
        const std::uint64_t last = kSamplesPerRegion - 1;
        const std::uint64_t word = k * (w / last) + k * (w % last) / last;
        const std::uint64_t delta = word * 4;
        if (region.start > std::numeric_limits<std::uint64_t>::max() - delta) {
            return false;
        }
        const auto got = file.readAt(region.start + delta, buffer);
        if (!got) {
            return false;
        }
        if (*got < 4) {
            continue;
        }
        ++counts.samples;
        const Bytes sample(buffer.data(), *got);
        for (std::size_t at = 0; at + 4 <= sample.size(); at += 4) {
            ++counts.total;
            if (isImplausibleWord(u32LE(sample, at))) {
                ++counts.implausible;
            }
        }
    }
    return true;
}

bool looksEncrypted(const Reader& file, const std::vector<CodeRegion>& regions) {
    std::uint64_t regionWords = 0;
    for (const CodeRegion& region : regions) {
        regionWords += std::min(region.size / 4, kMinWords);  // saturates below any overflow
    }
    if (regions.empty() || regionWords < kMinWords) {
        return false;
    }
    WordCounts counts;
    for (const CodeRegion& region : regions) {
        if (!sampleRegion(file, region, counts)) {
            return false;
        }
    }
    if (counts.samples == 0 || counts.total < kMinWords) {
        return false;
    }
    return counts.implausible * 100 >= counts.total * kImplausiblePercent;
}

}  // namespace

ExecutableFile::ExecutableFile(const std::filesystem::path& url, std::size_t headBytes)
    // O_NONBLOCK keeps a FIFO planted where an executable should be from
    // blocking the scan; regular files ignore it.
    : url_(url), fd_(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) {
        return;
    }
    head_.resize(headBytes);
    const auto got = Reader::readFully(fd_, 0, head_);
    if (!got) {
        head_.clear();
        return;
    }
    headRead_ = true;
    headIsWholeFile_ = *got < headBytes;
    head_.resize(*got);
}

ExecutableFile::~ExecutableFile() {
    if (fd_ >= 0) {
        ::close(fd_);  // nothing was written, so a failing close loses nothing
    }
}

std::optional<std::string_view> ExecutableFile::head() const {
    if (!headRead_) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(head_.data()), head_.size());
}

std::optional<struct stat> ExecutableFile::status() const {
    struct stat st {};
    // Without a descriptor the path is asked, links followed, as open would.
    if (fd_ >= 0 ? ::fstat(fd_, &st) != 0 : ::stat(url_.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

MachOArchitectures ExecutableFile::architectures() const {
    if (!headRead_ || head_.size() < 16) {
        return {};
    }
    const Bytes header(head_.data(), std::min(head_.size(), kHeaderReadLimit));
    const std::uint32_t magic = u32LE(header, 0);
    if (magic == kMagicThin64) {
        // Only arm64 and x86_64 exist as little-endian 64-bit Mac executables.
        if (u32LE(header, 4) == kCpuTypeArm64) {
            return {true, {"arm64"}};
        }
        return {false, {"x86_64"}};
    }
    const auto layout = fatLayout(magic);
    if (!layout) {
        return {};
    }
    MachOArchitectures result;
    const std::uint32_t count = examinedFatEntries(header, *layout);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t cpuTypeAt = 8 + i * layout->entrySize;
        if (!fits(header, cpuTypeAt, 4)) {
            break;
        }
        const std::uint32_t cpuType = readU32(header, cpuTypeAt, *layout);
        const char* arch = cpuType == kCpuTypeArm64    ? "arm64"
                           : cpuType == kCpuTypeX86_64 ? "x86_64"
                                                       : nullptr;
        if (arch == nullptr) {
            continue;
        }
        result.hasArm64 = result.hasArm64 || cpuType == kCpuTypeArm64;
        if (std::find(result.archs.begin(), result.archs.end(), arch) == result.archs.end()) {
            result.archs.emplace_back(arch);
        }
    }
    return result;
}

bool ExecutableFile::encryptedArm64Code() const {
    if (!headRead_ || head_.size() < kMachHeader64Size) {
        return false;
    }
    const Reader file(fd_, head_, headIsWholeFile_);
    const auto sliceOffset = arm64SliceOffset(Bytes(head_.data(), std::min(head_.size(), kHeaderReadLimit)));
    if (!sliceOffset) {
        return false;
    }

    std::array<unsigned char, kMachHeader64Size> sliceHeaderBytes{};
    const auto headerGot = file.readAt(*sliceOffset, sliceHeaderBytes);
    if (!headerGot || *headerGot != kMachHeader64Size) {
        return false;
    }
    const Bytes sliceHeader(sliceHeaderBytes);
    if (u32LE(sliceHeader, 0) != kMagicThin64) {
        return false;
    }
    const std::uint32_t commandCount = u32LE(sliceHeader, 16);
    const std::uint32_t commandsSize = u32LE(sliceHeader, 20);
    if (commandsSize == 0 || commandsSize > kMaxLoadCommandsSize) {
        return false;
    }

    // The slice header was read in full, so *sliceOffset + 32 cannot overflow.
    std::vector<unsigned char> commands(commandsSize);
    const auto commandsGot = file.readAt(*sliceOffset + kMachHeader64Size, commands);
    if (!commandsGot || *commandsGot != commands.size()) {
        return false;
    }
    const auto regions = codeRegions(commands, commandCount, *sliceOffset);
    return regions && looksEncrypted(file, *regions);
}

MachOArchitectures inspectMachO(const std::filesystem::path& url) {
    return ExecutableFile(url, kHeaderReadLimit).architectures();
}

bool detectEncryptedArm64Code(const std::filesystem::path& url) {
    return ExecutableFile(url, kHeaderReadLimit).encryptedArm64Code();
}

}  // namespace tessavox::MacPluginScanner
