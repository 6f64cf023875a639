#pragma once
// Builds installer packages for tests and benchmarks: flat component packages
// (PackageInfo, Bom, Payload at the root) and product archives (Distribution
// plus one "Name.pkg/" folder per component), written as xar archives with
// libarchive. Payloads are cpio archives (gzip, xz, bzip2 or plain) or pbzx
// streams with a chosen chunk size, stored chunks included. Entry names and
// link targets are written as given, hostile ones too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox::fixtures {

struct PayloadEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo, characterDevice };
    Kind kind = Kind::file;
    std::string path;     // as stored: "./Library/Foo", or "../x" for a hostile one
    std::string content;  // a file's bytes; a link's target (a hard link names an earlier entry)
    std::uint32_t permissions = 0;  // rwx and set-id bits; 0: 0644 for files, 0755 otherwise

    static PayloadEntry file(std::string path, std::string content, std::uint32_t permissions = 0);
    static PayloadEntry folder(std::string path);
    static PayloadEntry symlink(std::string path, std::string target);
    static PayloadEntry hardlink(std::string path, std::string target);
};

enum class PayloadEncoding { gzipCpio, xzCpio, bzip2Cpio, plainCpio, pbzx };

// How the xar stores its members. Packaging tools gzip the small ones and
// store the Payload as it is; libarchive applies one choice to all.
enum class XarEncoding { gzip, none };

struct PbzxLayout {
    std::size_t chunkSize = 16 << 20;
    // Indices of chunks written as stored bytes instead of xz.
    std::vector<std::size_t> storedChunks;
    int xzLevel = 6;
};

struct ComponentPackage {
    std::string name = "Component.pkg";  // the folder name inside a product archive
    std::string identifier = "com.example.component";
    std::optional<std::string> installLocation;
    std::vector<PayloadEntry> payload;
    PayloadEncoding encoding = PayloadEncoding::gzipCpio;
    PbzxLayout pbzx;
    bool newcCpio = false;  // newc instead of odc headers
    // A Scripts archive (gzip cpio) when set.
    std::optional<std::vector<PayloadEntry>> scripts;
    XarEncoding xarEncoding = XarEncoding::gzip;  // for a flat package
};

// A cpio archive of `entries` (odc, or newc), not compressed.
std::string cpioArchive(const std::vector<PayloadEntry>& entries, bool newc = false);
// `cpio` framed as pbzx: xz chunks of `layout.chunkSize` input bytes.
std::string pbzxStream(std::string_view cpio, const PbzxLayout& layout);
// The Payload member of `component`, encoded as it asks.
std::string encodedPayload(const ComponentPackage& component);
// The PackageInfo document, with an install-location attribute when set.
std::string packageInfo(const ComponentPackage& component);

struct XarMember {
    std::string path;
    std::string data;
    bool folder = false;
};
// A xar archive of `members` in order, written as given: a repeated path
// gives a broken archive, which damage tests may want.
void writeXar(const std::filesystem::path& file, const std::vector<XarMember>& members,
              XarEncoding encoding = XarEncoding::gzip);

// The members of a component at `prefix` ("" for a flat package, "Name.pkg/").
std::vector<XarMember> componentMembers(const ComponentPackage& component,
                                        const std::string& prefix);

void writeComponentPackage(const std::filesystem::path& file, const ComponentPackage& component);
// Component names must differ (std::invalid_argument otherwise).
void writeProductArchive(const std::filesystem::path& file,
                         const std::vector<ComponentPackage>& components,
                         XarEncoding encoding = XarEncoding::gzip);

}  // namespace tessavox::fixtures
