#pragma once
// Disk images for tests and benchmarks. A folder tree becomes an ISO 9660 /
// HFS+ hybrid volume (xorriso; Rock Ridge keeps modes and links), optionally
// cut down to its HFS+ side or placed in a GPT disk, and is then wrapped into a
// UDIF image (.dmg) the way a Mac writes one: a data fork of chunks, an XML
// property list whose "blkx" entry holds the "mish" chunk table, and the
// 512-byte "koly" trailer with CRC32 checksums.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tessavox::fixtures {

enum class UdifChunks { Raw, Zlib };

enum class UdifVolumeLayout {
    // The hybrid as it is: 7-Zip reads its ISO side, the files at the top.
    Hybrid,
    // Only the HFS+ side, like an image made on a Mac: 7-Zip lists the files
    // below a folder named after the volume.
    HfsPlus,
    // A GPT disk with one HFS+ partition per tree. With two or more 7-Zip
    // opens none of them by itself.
    Gpt,
};

struct UdifOptions {
    UdifChunks chunks = UdifChunks::Zlib;
    // All-zero chunks become zero-fill chunks that store no data.
    bool zeroChunks = false;
    UdifVolumeLayout layout = UdifVolumeLayout::Hybrid;
    std::string volumeName = "Install";
    // Rock Ridge names to rewrite after xorriso ran: {name on disk, name in the
    // image}, both of the same length. Gives entries names that no folder on
    // disk can hold ("..", "a/../../b", "/abs"). Hybrid layout only.
    std::vector<std::pair<std::string, std::string>> renames;
};

// Writes `image` from `trees` (exactly one, except for the Gpt layout).
// Throws std::runtime_error when xorriso fails or a rename is not found.
void buildDiskImage(const std::vector<std::filesystem::path>& trees,
                    const std::filesystem::path& image, const UdifOptions& options = {});
void buildDiskImage(const std::filesystem::path& tree, const std::filesystem::path& image,
                    const UdifOptions& options = {});

// The UDIF wrapping alone: `disk` as one partition called `partitionName`.
std::string wrapInUdif(std::string disk, const UdifOptions& options,
                       const std::string& partitionName);

// A hybrid image built in `scratch` that attacks the folder it is extracted
// into: entries named "../../…/escape.txt", "..", and with the absolute path
// `outside`/absolute.txt; an absolute link and a relative link up and out to
// `outside`, each followed by a folder of the same name holding a file (to
// write through the link); a fifo, a set-user-id file and a sticky folder.
// Next to them "keep/ok.txt" holds "ok". Device nodes are left out: making one
// needs privileges a test does not have.
void buildHostileDiskImage(const std::filesystem::path& scratch, const std::filesystem::path& image,
                           const std::filesystem::path& outside);

}  // namespace tessavox::fixtures
