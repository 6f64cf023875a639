#pragma once
// A file on the Mac read in pieces for sending. Failures are SourceFileError,
// which is deliberately not a std::system_error: a file that may not be read
// must never be worded as a network failure.
#include <cstddef>
#include <filesystem>
#include <stdexcept>

namespace tessavox {

class SourceFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SourceFile {
  public:
    // Opens for reading; throws SourceFileError("Cannot open PATH: REASON.").
    explicit SourceFile(const std::filesystem::path& path);
    // Closes; an error on closing a file only read from loses nothing.
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Up to `max` bytes into `into`; 0 at the end of the file. Throws
    // SourceFileError("Cannot read PATH: REASON.").
    std::size_t read(char* into, std::size_t max);

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace tessavox
