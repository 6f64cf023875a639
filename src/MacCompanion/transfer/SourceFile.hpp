#pragma once
// A file on the Mac read in pieces for sending. Failures are SourceFileError,
// which is deliberately not a std::system_error: a file that may not be read
// must never be worded as a network failure.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessavox {

class SourceFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The folder of the file opened last, kept open: the files of one folder are
// opened relative to it, so a queue of many small files does not walk every
// full path again.
class SourceFolderCache {
  public:
    SourceFolderCache() = default;
    ~SourceFolderCache();
    SourceFolderCache(const SourceFolderCache&) = delete;
    SourceFolderCache& operator=(const SourceFolderCache&) = delete;

    // The descriptor of `path`'s folder and, in `name`, the last component;
    // -1 when the folder cannot be opened (open the whole path then).
    int folderOf(const std::string& path, std::string& name);

  private:
    std::string folder_;
    int fd_ = -1;
};

class SourceFile {
  public:
    // Opens for reading; throws SourceFileError("Cannot open PATH: REASON.").
    explicit SourceFile(const std::filesystem::path& path);
    SourceFile(SourceFolderCache& folders, const std::string& path);
    // Closes; an error on closing a file only read from loses nothing.
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Up to `max` bytes into `into`; 0 at the end of the file. Throws
    // SourceFileError("Cannot read PATH: REASON.").
    std::size_t read(char* into, std::size_t max);

  private:
    void open(int folderFd, const char* name);

    std::string path_;
    int fd_ = -1;
};

}  // namespace tessavox
