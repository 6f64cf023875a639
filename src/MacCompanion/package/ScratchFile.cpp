/*
 * Collects bytes in memory and writes them to a file only when the buffer is full and more data
 * arrives. The file holds the first written_ bytes and buffer_ holds the tail, and readOffset_
 * runs over both as one sequence. Failed system calls become a PackageArchiveError carrying the
 * errno value and its text.
 */
#include "MacCompanion/package/ScratchFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "MacCompanion/platform/Uuid.hpp"

namespace tessavox {
namespace {

[[noreturn]] void failWith(int error) {
    throw PackageArchiveError(std::strerror(error), error);
}

// Returns an open descriptor, or a negative value with errno left for the caller to report.
int openNameless(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    const int nameless = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // File systems without unnamed files say EOPNOTSUPP or EISDIR.
    if (nameless >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        // Success ends here, and so does a failure such as EACCES or ENOSPC; only the three listed
        // codes lead on to a named file.
        return nameless;
    }
#endif
    const std::filesystem::path path = folder / (".tessavox-scratch-" + makeUUIDString());
    // O_EXCL makes the open fail if the name is already taken. Once unlinked, the file lives on
    // until its descriptor is closed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::unlink(path.c_str());
    }
    return fd;
}

}  // namespace

ScratchFile::ScratchFile(std::filesystem::path folder, std::size_t bufferSize)
    : folder_(std::move(folder)), bufferSize_(bufferSize) {}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ScratchFile::spill() {
    if (fd_ < 0) {
        // A destination given as a bare file name has an empty parent folder, which means the
        // current directory.
        fd_ = openNameless(folder_.empty() ? std::filesystem::path(".") : folder_);
        if (fd_ < 0) {
            failWith(errno);
        }
    }
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // pwrite may take fewer bytes than offered, so each pass continues from done, and an
        // interrupted call repeats the same range.
        const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                   static_cast<off_t>(written_ + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Advanced only after the whole buffer is in the file, so size() does not count these bytes
    // twice once the buffer is cleared.
    written_ += buffer_.size();
    buffer_.clear();
}

void ScratchFile::append(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // Spilling waits until more data is at hand, so exactly bufferSize_ bytes still stay in
        // memory. With a size of 4, appending 10 bytes spills twice and leaves 2 in the buffer.
        // The size must be above zero, or the loop makes no progress.
        if (buffer_.size() == bufferSize_) {
            spill();
        }
        const std::size_t n = std::min(length, bufferSize_ - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        bytes += n;
        length -= n;
    }
}

std::size_t ScratchFile::read(void* data, std::size_t length) {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    // Skipped when nothing was spilled, as written_ is then 0 and no file is open.
    while (done < length && readOffset_ < written_) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(length - done, written_ - readOffset_));
        const ssize_t n = ::pread(fd_, out + done, want, static_cast<off_t>(readOffset_));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        if (n == 0) {
            failWith(EIO);  // the file was cut short under us
        }
        done += static_cast<std::size_t>(n);
        readOffset_ += static_cast<std::uint64_t>(n);
    }
    // The file part is used up, so the difference is the position in the buffer. With written_ 8
    // and readOffset_ 9, reading resumes at buffer index 1; at the very end n is 0.
    if (done < length && readOffset_ >= written_) {
        const std::size_t at = static_cast<std::size_t>(readOffset_ - written_);
        const std::size_t n = std::min(length - done, buffer_.size() - at);
        std::memcpy(out + done, buffer_.data() + at, n);
        done += n;
        readOffset_ += n;
    }
    return done;
}

}  // namespace tessavox
