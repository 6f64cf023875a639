#pragma once
// Bounded readers of Mach-O executables: which Mac architectures a file holds
// and whether its arm64 code looks encrypted. They read the file's head (4096
// bytes, or what the caller asks for), 32 bytes of slice header, 2,000,000
// bytes of load commands and eight 1024-byte samples per code region; never
// the whole file. Any irregularity gives the negative answer.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox {

struct MachOArchitectures {
    bool hasArm64 = false;
    std::vector<std::string> archs;  // "x86_64" / "arm64", each once, in order seen

    bool operator==(const MachOArchitectures&) const = default;
};

namespace MacPluginScanner {

// One executable opened once: its head is read at once and serves the
// architecture list, the caller's marker search and the encryption test's
// headers and load commands; the test's samples beyond it are read from the
// same descriptor. Opening never blocks (a FIFO in its place gives no head).
class ExecutableFile {
  public:
    ExecutableFile(const std::filesystem::path& url, std::size_t headBytes);
    ~ExecutableFile();
    ExecutableFile(const ExecutableFile&) = delete;
    ExecutableFile& operator=(const ExecutableFile&) = delete;

    // The first `headBytes` bytes (fewer for a shorter file); nullopt when the
    // file could not be opened or read.
    [[nodiscard]] std::optional<std::string_view> head() const;
    // The status of the file read (links followed), for keying cached answers.
    [[nodiscard]] std::optional<struct stat> status() const;
    [[nodiscard]] MachOArchitectures architectures() const;
    [[nodiscard]] bool encryptedArm64Code() const;

  private:
    std::filesystem::path url_;
    int fd_;
    std::vector<unsigned char> head_;
    bool headRead_ = false;
    bool headIsWholeFile_ = false;
};

MachOArchitectures inspectMachO(const std::filesystem::path& url);
bool detectEncryptedArm64Code(const std::filesystem::path& url);

}  // namespace MacPluginScanner
}  // namespace tessavox
