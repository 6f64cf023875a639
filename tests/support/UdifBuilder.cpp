#include "support/UdifBuilder.hpp"

#include <plist/plist.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "MacCompanion/platform/RunTool.hpp"
#include "support/MachOWriter.hpp"

namespace tessavox::fixtures {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kChunkSectors = 2048;
constexpr std::uint32_t kChunkZero = 0x00000000;
constexpr std::uint32_t kChunkRaw = 0x00000001;
constexpr std::uint32_t kChunkZlib = 0x80000005;
constexpr std::uint32_t kChunkEnd = 0xFFFFFFFF;
constexpr std::uint32_t kChecksumCrc32 = 2;

void putBE(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void putLE(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

std::uint64_t getBE(std::string_view in, std::size_t at, int bytes) {
    if (at > in.size() || in.size() - at < static_cast<std::size_t>(bytes)) {
        throw std::runtime_error("The volume is shorter than its partition map says.");
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    }
    return v;
}

std::uint32_t crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Checksum block of UDIF: type, size in bits, 128 bytes of value.
void putCrc32(std::string& out, std::uint32_t value) {
    putBE(out, kChecksumCrc32, 4);
    putBE(out, 32, 4);
    putBE(out, value, 4);
    out.append(124, '\0');
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Could not read " + file.string() + ".");
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hybridVolume(const fs::path& tree, const fs::path& iso, const std::string& name) {
    const ToolResult r = runToolCapturing(
        "/usr/bin/xorriso",
        {"-as", "mkisofs", "-hfsplus", "-V", name, "-R", "-o", iso.string(), tree.string()});
    if (r.exitStatus != 0) {
        throw std::runtime_error("xorriso could not make a volume of " + tree.string() + ": " +
                                 r.standardError);
    }
    std::string bytes = readFile(iso);
    fs::remove(iso);
    return bytes;
}

// The hybrid's Apple partition map ("ER" in block 0, "PM" entries from block
// 1) says where the HFS+ side starts. It runs to the end of the image: its
// files share their blocks with the ISO side.
std::string hfsPlusSide(const std::string& iso) {
    const std::uint64_t block = getBE(iso, 2, 2);
    if (iso.compare(0, 2, "ER") != 0 || block < kSector) {
        throw std::runtime_error("The hybrid volume has no Apple partition map.");
    }
    for (std::uint64_t at = block; at + block <= iso.size() && iso.compare(at, 2, "PM") == 0;
         at += block) {
        const char* type = iso.data() + at + 48;
        if (std::string(type, ::strnlen(type, 32)) == "Apple_HFS") {
            return iso.substr(getBE(iso, at + 8, 4) * block);
        }
    }
    throw std::runtime_error("The hybrid volume has no HFS+ partition.");
}

// Protective MBR, GPT header and 128 entries in front; the entries and a
// backup header again at the end.
std::string gptDisk(std::vector<std::string> volumes) {
    constexpr std::uint64_t kEntrySectors = 128 * 128 / kSector;
    constexpr std::uint64_t kFirstUsable = 2 + kEntrySectors;
    std::string entries;
    std::string body;
    std::uint64_t lba = kFirstUsable;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        std::string& v = volumes[i];
        v.resize((v.size() + kSector - 1) / kSector * kSector, '\0');
        // HFS+ type GUID 48465300-0000-11AA-AA11-00306543ECAC, mixed-endian.
        entries.append("\x00\x53\x46\x48\x00\x00\xAA\x11\xAA\x11\x00\x30\x65\x43\xEC\xAC", 16);
        entries.append(16, static_cast<char>(0x10 + i));
        putLE(entries, lba, 8);
        putLE(entries, lba + v.size() / kSector - 1, 8);
        putLE(entries, 0, 8);
        std::string name;
        for (char c : std::string_view("disk image")) {
            putLE(name, static_cast<unsigned char>(c), 2);
        }
        name.resize(72, '\0');
        entries += name;
        lba += v.size() / kSector;
        body += v;
    }
    entries.resize(128 * 128, '\0');
    const std::uint64_t total = lba + kEntrySectors + 1;
    auto header = [&](std::uint64_t self, std::uint64_t backup, std::uint64_t entriesAt) {
        std::string h = "EFI PART";
        putLE(h, 0x00010000, 4);
        putLE(h, 92, 4);
        putLE(h, 0, 8);  // header CRC (filled below), reserved
        putLE(h, self, 8);
        putLE(h, backup, 8);
        putLE(h, kFirstUsable, 8);
        putLE(h, lba - 1, 8);
        h.append(16, '\x42');
        putLE(h, entriesAt, 8);
        putLE(h, 128, 4);
        putLE(h, 128, 4);
        putLE(h, crc(entries), 4);
        std::string sum;
        putLE(sum, crc(h), 4);
        h.replace(16, 4, sum);
        h.resize(kSector, '\0');
        return h;
    };
    std::string mbr(kSector, '\0');
    std::string part{'\x00', '\x00', '\x02', '\x00', '\xEE', '\xFF', '\xFF', '\xFF'};
    putLE(part, 1, 4);
    putLE(part, std::min<std::uint64_t>(total - 1, 0xFFFFFFFF), 4);
    mbr.replace(446, part.size(), part);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    return mbr + header(1, total - 1, 2) + entries + body + entries + header(total - 1, 1, lba);
}

// Rock Ridge keeps a name in an "NM" record: "NM", length, version 1, flags 0.
void renameRockRidge(std::string& volume, const std::string& from, const std::string& to) {
    if (from.size() != to.size() || from.size() > 250) {
        throw std::invalid_argument("A Rock Ridge rename must keep the name's length.");
    }
    const std::string record =
        std::string("NM") + static_cast<char>(5 + from.size()) + '\x01' + '\x00' + from;
    std::size_t found = 0;
    for (std::size_t at = volume.find(record); at != std::string::npos;
         at = volume.find(record, at + 1)) {
        volume.replace(at + 5, to.size(), to);
        ++found;
    }
    if (found == 0) {
        throw std::runtime_error("The volume holds no Rock Ridge name " + from + ".");
    }
}

std::string blkxPlist(const std::string& mish, const std::string& name) {
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "Attributes", plist_new_string("0x0050"));
    plist_dict_set_item(entry, "CFName", plist_new_string(name.c_str()));
    plist_dict_set_item(entry, "Data", plist_new_data(mish.data(), mish.size()));
    plist_dict_set_item(entry, "ID", plist_new_string("0"));
    plist_dict_set_item(entry, "Name", plist_new_string(name.c_str()));
    plist_t blkx = plist_new_array();
    plist_array_append_item(blkx, entry);
    plist_t fork = plist_new_dict();
    plist_dict_set_item(fork, "blkx", blkx);
    std::unique_ptr<void, void (*)(plist_t)> root(plist_new_dict(), &plist_free);
    plist_dict_set_item(root.get(), "resource-fork", fork);
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    std::string out(xml ? xml : "", xml ? len : 0);
    std::free(xml);
    return out;
}

}  // namespace

std::string wrapInUdif(std::string disk, const UdifOptions& options,
                       const std::string& partitionName) {
    disk.resize((disk.size() + kSector - 1) / kSector * kSector, '\0');
    const std::uint64_t sectors = disk.size() / kSector;
    std::string fork;
    std::string table;
    std::uint32_t count = 0;
    auto addChunk = [&](std::uint32_t type, std::uint64_t first, std::uint64_t n,
                        std::uint64_t length) {
        putBE(table, type, 4);
        putBE(table, 0, 4);
        putBE(table, first, 8);
        putBE(table, n, 8);
        putBE(table, fork.size(), 8);
        putBE(table, length, 8);
        ++count;
    };
    for (std::uint64_t s = 0; s < sectors; s += kChunkSectors) {
        const std::uint64_t n = std::min(kChunkSectors, sectors - s);
        const std::string_view block(disk.data() + s * kSector, n * kSector);
        if (options.zeroChunks && block.find_first_not_of('\0') == std::string_view::npos) {
            addChunk(kChunkZero, s, n, 0);
        } else if (options.chunks == UdifChunks::Zlib) {
            uLongf packed = ::compressBound(block.size());
            std::string out(packed, '\0');
            ::compress2(reinterpret_cast<Bytef*>(out.data()), &packed,
                        reinterpret_cast<const Bytef*>(block.data()), block.size(), 1);
            addChunk(kChunkZlib, s, n, packed);
            fork.append(out, 0, packed);
        } else {
            addChunk(kChunkRaw, s, n, block.size());
            fork.append(block);
        }
    }
    addChunk(kChunkEnd, sectors, 0, 0);

    const std::uint32_t diskCrc = crc(disk);
    std::string mish = "mish";
    putBE(mish, 1, 4);              // version
    putBE(mish, 0, 8);              // first sector
    putBE(mish, sectors, 8);        // sector count
    putBE(mish, 0, 8);              // data offset
    putBE(mish, kChunkSectors, 4);  // buffers needed
    putBE(mish, 0, 4);              // block descriptor
    mish.append(24, '\0');
    putCrc32(mish, diskCrc);
    putBE(mish, count, 4);
    mish += table;
    const std::string xml = blkxPlist(mish, partitionName);

    std::string koly = "koly";
    putBE(koly, 4, 4);    // version
    putBE(koly, 512, 4);  // header size
    putBE(koly, 1, 4);    // flags: flattened
    putBE(koly, 0, 8);    // running data fork offset
    putBE(koly, 0, 8);    // data fork offset, length
    putBE(koly, fork.size(), 8);
    putBE(koly, 0, 8);  // no resource fork
    putBE(koly, 0, 8);
    putBE(koly, 1, 4);  // segment 1 of 1
    putBE(koly, 1, 4);
    koly.append(16, '\x5A');  // segment id
    putCrc32(koly, crc(fork));
    putBE(koly, fork.size(), 8);  // XML offset, length
    putBE(koly, xml.size(), 8);
    koly.append(120, '\0');
    std::string blkxSums;
    putBE(blkxSums, diskCrc, 4);
    putCrc32(koly, crc(blkxSums));  // master checksum: over the blkx checksums
    putBE(koly, 1, 4);              // image variant
    putBE(koly, sectors, 8);
    koly.append(12, '\0');
    return fork + xml + koly;
}

void buildDiskImage(const std::vector<fs::path>& trees, const fs::path& image,
                    const UdifOptions& options) {
    const bool gpt = options.layout == UdifVolumeLayout::Gpt;
    if (trees.empty() || (!gpt && trees.size() != 1) ||
        (!options.renames.empty() && options.layout != UdifVolumeLayout::Hybrid)) {
        throw std::invalid_argument("These disk-image options do not fit together.");
    }
    std::vector<std::string> volumes;
    for (const fs::path& tree : trees) {
        std::string v = hybridVolume(tree, image.string() + ".volume.iso", options.volumeName);
        for (const auto& [from, to] : options.renames) {
            renameRockRidge(v, from, to);
        }
        volumes.push_back(options.layout == UdifVolumeLayout::Hybrid ? std::move(v)
                                                                     : hfsPlusSide(v));
    }
    writeFileBytes(
        image, gpt ? wrapInUdif(gptDisk(std::move(volumes)), options,
                                "whole disk (GUID_partition_scheme : 0)")
                   : wrapInUdif(std::move(volumes.front()), options, "disk image (Apple_HFS : 0)"));
}

void buildDiskImage(const fs::path& tree, const fs::path& image, const UdifOptions& options) {
    buildDiskImage(std::vector<fs::path>{tree}, image, options);
}

void buildHostileDiskImage(const fs::path& scratch, const fs::path& image,
                           const fs::path& outside) {
    const fs::path t = scratch / "hostile-tree";
    UdifOptions options;
    options.chunks = UdifChunks::Raw;
    // On disk a placeholder of the same length; in the image the hostile name.
    auto hostile = [&](const std::string& name, char fill) {
        options.renames.emplace_back(std::string(name.size(), fill), name);
        return options.renames.back().first;
    };
    writeFileBytes(t / "keep/ok.txt", "ok");
    writeFileBytes(t / hostile("../../../../../../../../escape.txt", 'e'), "escaped");
    writeFileBytes(t / "dots" / hostile("..", 'd'), "dots");
    writeFileBytes(t / hostile((outside / "absolute.txt").string(), 'a'), "absolute");

    // Each link is followed by a folder that takes its name in the image (the
    // ISO side sorts "link-a" before "link-b"), so a careless extractor writes
    // "through.txt" through the link.
    std::string up;
    for (int i = 0; i < 32; ++i) {
        up += "../";
    }
    const std::pair<std::string, fs::path> links[] = {
        {"link", outside}, {"up", up + outside.relative_path().string()}};
    for (const auto& [name, target] : links) {
        fs::create_directories(t);
        fs::create_symlink(target, t / (name + "-a"));
        writeFileBytes(t / (name + "-b") / "through.txt", "through");
        options.renames.emplace_back(name + "-b", name + "-a");
    }

    if (::mkfifo((t / "pipe").c_str(), 0644) != 0) {
        throw std::runtime_error("Could not make a fifo in " + t.string() + ".");
    }
    writeFileBytes(t / "setuid", "s");
    fs::permissions(t / "setuid", fs::perms::set_uid | fs::perms::owner_all);
    fs::create_directories(t / "sticky");
    fs::permissions(t / "sticky", fs::perms::sticky_bit | fs::perms::all);
    buildDiskImage(t, image, options);
}

}  // namespace tessavox::fixtures
