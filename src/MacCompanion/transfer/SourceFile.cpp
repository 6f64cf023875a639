#include "MacCompanion/transfer/SourceFile.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tessavox {
namespace {

std::string reason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

SourceFolderCache::~SourceFolderCache() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int SourceFolderCache::folderOf(const std::string& path, std::string& name) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        return -1;
    }
    name.assign(path, slash + 1);
    if (fd_ < 0 || path.compare(0, slash, folder_) != 0 || folder_.size() != slash) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        folder_.assign(path, 0, slash);
        do {
            fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
    }
    return fd_;
}

SourceFile::SourceFile(const std::filesystem::path& path) : path_(path.string()) {
    open(AT_FDCWD, path_.c_str());
}

SourceFile::SourceFile(SourceFolderCache& folders, const std::string& path) : path_(path) {
    std::string name;
    const int folder = folders.folderOf(path, name);
    if (folder >= 0) {
        open(folder, name.c_str());
    } else {
        open(AT_FDCWD, path_.c_str());
    }
}

void SourceFile::open(int folderFd, const char* name) {
    do {
        fd_ = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw SourceFileError("Cannot open " + path_ + ": " + reason(errno) + ".");
    }
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t SourceFile::read(char* into, std::size_t max) {
    for (;;) {
        const ssize_t n = ::read(fd_, into, max);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw SourceFileError("Cannot read " + path_ + ": " + reason(errno) + ".");
        }
    }
}

}  // namespace tessavox
