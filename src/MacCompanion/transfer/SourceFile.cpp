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

SourceFile::SourceFile(const std::filesystem::path& path) : path_(path) {
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw SourceFileError("Cannot open " + path.string() + ": " + reason(errno) + ".");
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
            throw SourceFileError("Cannot read " + path_.string() + ": " + reason(errno) + ".");
        }
    }
}

}  // namespace tessavox
