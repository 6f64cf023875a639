#pragma once
// Builds zip archives for tests: nested folders, files, symbolic links stored
// as links, and entry names exactly as given ("../x", "/abs" included).
// libarchive writes them; what libarchive refuses to write (FIFOs, device
// nodes, sizes that lie) comes from a small hand-written stored-only writer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessavox::fixtures {

struct ZipEntry {
    enum class Kind { file, folder, symlink };
    Kind kind = Kind::file;
    std::string name;
    std::string content;            // a file's bytes, or a link's target
    std::uint32_t permissions = 0;  // rwx and set-id bits; 0: 0644 for files, 0755 otherwise

    static ZipEntry file(std::string name, std::string content, std::uint32_t permissions = 0);
    static ZipEntry folder(std::string name);
    static ZipEntry symlink(std::string name, std::string target);
};

// A deflated zip with Unix modes and UTF-8 names.
std::string buildZip(const std::vector<ZipEntry>& entries);

struct RawZipEntry {
    std::string name;
    std::uint32_t unixMode = 0100644;  // file type and permission bits, as in st_mode
    std::string data;
    // Written as the entry's size instead of the real one.
    std::optional<std::uint32_t> declaredSize;
};

// A stored (uncompressed) zip written byte by byte, for entries libarchive
// will not write.
std::string buildRawZip(const std::vector<RawZipEntry>& entries);

}  // namespace tessavox::fixtures
