#include "support/MachOWriter.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace tessavox::fixtures {
namespace {

constexpr std::uint32_t kMagicThin64 = 0xFEEDFACF;
constexpr std::uint32_t kFileTypeBundle = 8;  // MH_BUNDLE: what plug-ins are
constexpr std::uint32_t kFlagsNoUndefsDyldLinkTwoLevel = 0x00000085;
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::uint32_t kLcBuildVersion = 0x32;
constexpr std::uint32_t kPlatformMacOS = 1;
constexpr std::uint32_t kProtReadExecute = 5;
constexpr std::uint32_t kProtRead = 1;
constexpr std::uint32_t kProtReadWrite = 3;
constexpr std::size_t kSectionAlignment = 16;
constexpr std::size_t kFatSliceAlignmentLog2 = 12;

// Appends fixed-width fields in a chosen byte order.
class ByteSink {
  public:
    explicit ByteSink(std::string& out, bool bigEndian = false)
        : out_(out), bigEndian_(bigEndian) {}

    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    void name16(std::string_view name) {
        std::array<char, 16> field{};
        std::copy_n(name.begin(), std::min(name.size(), field.size()), field.begin());
        out_.append(field.data(), field.size());
    }

  private:
    void put(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian_ ? (width - 1 - i) * 8 : i * 8;
            out_.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    std::string& out_;
    bool bigEndian_;
};

// splitmix64: tiny, fast and the same on every platform, so fixtures are
// byte-for-byte reproducible from their seed.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

struct InstructionForm {
    std::uint32_t base;
    std::uint32_t operandMask;  // never touches bits 25-28, the encoding group
};

// Common A64 instructions of compiled code, listed with repeats roughly in the
// proportion a compiler emits them. Every form sits in the branch, load/store,
// data-processing or SIMD/FP groups.
constexpr std::array<InstructionForm, 24> kInstructionForms{{
    {0xF9400000, 0x003FFFFF},                            // ldr x, [x, #imm]
    {0xF9400000, 0x003FFFFF}, {0xF9000000, 0x003FFFFF},  // str x, [x, #imm]
    {0xB9400000, 0x003FFFFF},                            // ldr w, [x, #imm]
    {0xA9800000, 0x003FFFFF},                            // stp x, x, [sp, #imm]!
    {0xA8C00000, 0x003FFFFF},                            // ldp x, x, [sp], #imm
    {0xAA0003E0, 0x001F001F},                            // mov x, x
    {0xAA0003E0, 0x001F001F}, {0x91000000, 0x003FFFFF},  // add x, x, #imm
    {0xD1000000, 0x003FFFFF},                            // sub x, x, #imm
    {0xF100001F, 0x003FFFE0},                            // cmp x, #imm
    {0x8B000000, 0x001FFFFF},                            // add x, x, x
    {0xD2800000, 0x007FFFFF},                            // movz x, #imm
    {0x90000000, 0x60FFFFFF},                            // adrp x, page
    {0x94000000, 0x03FFFFFF},                            // bl
    {0x94000000, 0x03FFFFFF}, {0x14000000, 0x03FFFFFF},  // b
    {0x54000000, 0x00FFFFEF},                            // b.cond
    {0xB4000000, 0x00FFFFFF},                            // cbz x
    {0x9A800000, 0x001FFFFF},                            // csel x
    {0x1E602800, 0x001F03FF},                            // fadd d
    {0xFD400000, 0x003FFFFF},                            // ldr d, [x, #imm]
    {0xD503201F, 0x00000000},                            // nop
    {0xD65F03C0, 0x00000000},                            // ret
}};

void appendCode(std::string& out, std::uint64_t size, CodeFill fill, std::uint64_t seed) {
    Random random(seed);
    const std::size_t begin = out.size();
    out.resize(begin + size);
    char* at = out.data() + begin;
    std::uint64_t left = size;
    while (left > 0) {
        std::uint64_t bits = random.next();
        std::size_t count = 8;
        if (fill == CodeFill::plausibleInstructions) {
            const InstructionForm& form = kInstructionForms[bits % kInstructionForms.size()];
            const auto word =
                form.base | (static_cast<std::uint32_t>(bits >> 32) & form.operandMask);
            bits = word;
            count = 4;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
        for (std::size_t i = 0; i < n; ++i) {
            at[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
        }
        at += n;
        left -= n;
    }
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

struct Segment {
    std::string name;
    std::vector<const MachOSection*> sections;
    std::vector<std::uint64_t> sectionOffsets;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
};

std::uint64_t pageSizeFor(std::uint32_t cpuType) {
    return cpuType == kCpuTypeArm64 ? 0x4000 : 0x1000;
}

// Segments in order of first appearance of their name among the sections.
std::vector<Segment> groupSegments(const MachOSlice& slice) {
    std::vector<Segment> segments;
    for (const MachOSection& section : slice.sections) {
        auto it = std::find_if(segments.begin(), segments.end(),
                               [&](const Segment& s) { return s.name == section.segment; });
        if (it == segments.end()) {
            segments.push_back({section.segment, {}, {}, 0, 0});
            it = segments.end() - 1;
        }
        it->sections.push_back(&section);
    }
    if (!slice.trailingData.empty()) {
        segments.push_back({"__LINKEDIT", {}, {}, 0, 0});
    }
    return segments;
}

std::uint32_t protectionFor(const std::string& segment) {
    if (segment == "__TEXT") {
        return kProtReadExecute;
    }
    return segment == "__LINKEDIT" ? kProtRead : kProtReadWrite;
}

std::uint32_t segmentCommandSize(const Segment& segment) {
    return static_cast<std::uint32_t>(kSegmentCommandSize +
                                      kSectionHeaderSize * segment.sections.size());
}

// Places the segments: the first one starts at 0 and holds the header and load
// commands, as __TEXT does in real files; later ones start on a page boundary.
// Returns where the trailing data goes.
std::uint64_t placeSegments(std::vector<Segment>& segments, std::uint64_t commandsEnd,
                            std::uint64_t trailingSize, std::uint64_t pageSize) {
    std::uint64_t cursor = commandsEnd;
    std::uint64_t trailingOffset = commandsEnd;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment& segment = segments[i];
        segment.fileOffset = i == 0 ? 0 : alignUp(cursor, pageSize);
        cursor = std::max(cursor, segment.fileOffset);
        for (const MachOSection* section : segment.sections) {
            cursor = alignUp(cursor, kSectionAlignment);
            segment.sectionOffsets.push_back(cursor);
            cursor += section->size;
        }
        if (i + 1 == segments.size() && trailingSize > 0) {
            trailingOffset = cursor;
            cursor += trailingSize;
        }
        segment.fileSize = cursor - segment.fileOffset;
    }
    return trailingOffset;
}

void appendSegmentCommand(ByteSink& sink, const Segment& segment, std::uint64_t pageSize) {
    sink.u32(kLcSegment64);
    sink.u32(segmentCommandSize(segment));
    sink.name16(segment.name);
    sink.u64(segment.fileOffset);                   // vmaddr: bundles load at 0
    sink.u64(alignUp(segment.fileSize, pageSize));  // vmsize
    sink.u64(segment.fileOffset);                   // fileoff
    sink.u64(segment.fileSize);                     // filesize
    sink.u32(protectionFor(segment.name));          // maxprot
    sink.u32(protectionFor(segment.name));          // initprot
    sink.u32(static_cast<std::uint32_t>(segment.sections.size()));
    sink.u32(0);  // flags
    for (std::size_t i = 0; i < segment.sections.size(); ++i) {
        const MachOSection& section = *segment.sections[i];
        sink.name16(section.name);
        sink.name16(segment.name);
        sink.u64(segment.sectionOffsets[i]);  // addr
        sink.u64(section.size);
        sink.u32(static_cast<std::uint32_t>(segment.sectionOffsets[i]));
        sink.u32(4);  // 2^4 alignment
        sink.u32(0);  // reloff
        sink.u32(0);  // nreloc
        sink.u32(section.flags);
        sink.u32(0);
        sink.u32(0);
        sink.u32(0);
    }
}

void appendBuildVersion(ByteSink& sink) {
    sink.u32(kLcBuildVersion);
    sink.u32(24);
    sink.u32(kPlatformMacOS);
    sink.u32(0x000B0000);  // minos 11.0
    sink.u32(0x000E0000);  // sdk 14.0
    sink.u32(0);           // no tool entries
}

std::string buildSlice(const MachOSlice& slice, std::uint64_t seed) {
    std::vector<Segment> segments = groupSegments(slice);
    std::uint64_t commandsSize = 24;  // LC_BUILD_VERSION
    for (const Segment& segment : segments) {
        commandsSize += segmentCommandSize(segment);
    }
    const std::uint64_t pageSize = pageSizeFor(slice.cpuType);
    const std::uint64_t trailingOffset = placeSegments(segments, kMachOHeaderSize + commandsSize,
                                                       slice.trailingData.size(), pageSize);

    std::uint64_t total = kMachOHeaderSize + commandsSize;
    for (const Segment& segment : segments) {
        total = std::max(total, segment.fileOffset + segment.fileSize);
    }
    std::string out;
    out.reserve(total);
    ByteSink sink(out);
    sink.u32(kMagicThin64);
    sink.u32(slice.cpuType);
    sink.u32(slice.cpuSubtype);
    sink.u32(kFileTypeBundle);
    sink.u32(static_cast<std::uint32_t>(segments.size() + 1));
    sink.u32(static_cast<std::uint32_t>(commandsSize));
    sink.u32(kFlagsNoUndefsDyldLinkTwoLevel);
    sink.u32(0);
    for (const Segment& segment : segments) {
        appendSegmentCommand(sink, segment, pageSize);
    }
    appendBuildVersion(sink);

    std::uint64_t sectionSeed = seed;
    for (const Segment& segment : segments) {
        for (std::size_t i = 0; i < segment.sections.size(); ++i) {
            out.resize(segment.sectionOffsets[i], '\0');
            const MachOSection& section = *segment.sections[i];
            appendCode(out, section.size, section.fill, sectionSeed++);
        }
    }
    if (!slice.trailingData.empty()) {
        out.resize(trailingOffset, '\0');
        out += slice.trailingData;
    }
    return out;
}

}  // namespace

std::string writeThinMachO(const MachOSlice& slice, std::uint64_t seed) {
    return buildSlice(slice, seed);
}

std::string writeFatMachO(const std::vector<MachOSlice>& slices, FatHeaderKind kind,
                          std::uint64_t seed) {
    const bool is64 =
        kind == FatHeaderKind::fat64BigEndian || kind == FatHeaderKind::fat64LittleEndian;
    const bool bigEndian =
        kind == FatHeaderKind::fat32BigEndian || kind == FatHeaderKind::fat64BigEndian;
    std::vector<std::string> bodies;
    bodies.reserve(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        // Different seeds per slice so two slices never hold identical code.
        bodies.push_back(buildSlice(slices[i], seed + 0x1000 * i));
    }

    constexpr std::uint64_t kSliceAlignment = std::uint64_t{1} << kFatSliceAlignmentLog2;
    const std::uint64_t headerSize = 8 + slices.size() * (is64 ? 32 : 20);
    std::vector<std::uint64_t> offsets;
    std::uint64_t cursor = headerSize;
    for (const std::string& body : bodies) {
        cursor = alignUp(cursor, kSliceAlignment);
        offsets.push_back(cursor);
        cursor += body.size();
    }

    std::string out;
    out.reserve(cursor);
    ByteSink sink(out, bigEndian);
    sink.u32(is64 ? 0xCAFEBABF : 0xCAFEBABE);
    sink.u32(static_cast<std::uint32_t>(slices.size()));
    for (std::size_t i = 0; i < slices.size(); ++i) {
        sink.u32(slices[i].cpuType);
        sink.u32(slices[i].cpuSubtype);
        if (is64) {
            sink.u64(offsets[i]);
            sink.u64(bodies[i].size());
            sink.u32(kFatSliceAlignmentLog2);
            sink.u32(0);
        } else {
            sink.u32(static_cast<std::uint32_t>(offsets[i]));
            sink.u32(static_cast<std::uint32_t>(bodies[i].size()));
            sink.u32(kFatSliceAlignmentLog2);
        }
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        out.resize(offsets[i], '\0');
        out += bodies[i];
    }
    return out;
}

}  // namespace tessavox::fixtures
