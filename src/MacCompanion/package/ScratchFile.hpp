#pragma once
// A nameless file for data too large to hold in memory while a package is
// written (the central directory, the export's plan): written once in order,
// then read back in order. It lives in the folder the package goes to, so it
// costs that volume's space and nothing is left behind: on Linux it never has
// a name (O_TMPFILE), elsewhere its hidden name is removed as soon as it is
// open. Appends are buffered; a small file never reaches the disk, and its
// buffer grows only as far as it needs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessavox {

class ScratchFile {
  public:
    // Nothing is created until the buffer first overflows.
    explicit ScratchFile(std::filesystem::path folder, std::size_t bufferSize = 1 << 20);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Throws PackageArchiveError with the system's reason (ENOSPC, EACCES…).
    void append(const void* data, std::size_t length);
    [[nodiscard]] std::uint64_t size() const { return written_ + buffer_.size(); }

    // Reads on from the start, once everything is appended. Returns fewer
    // than `length` bytes only at the end.
    std::size_t read(void* data, std::size_t length);

  private:
    void spill();

    std::filesystem::path folder_;
    std::size_t bufferSize_;
    std::vector<unsigned char> buffer_;
    int fd_ = -1;
    std::uint64_t written_ = 0;  // bytes in the file
    std::uint64_t readOffset_ = 0;  // into the file, then into the buffer
};

}  // namespace tessavox
