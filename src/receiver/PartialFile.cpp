#include "receiver/PartialFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

namespace tessavox {

namespace {

[[noreturn]] void throwErrno() {
    throw std::system_error(errno, std::generic_category());
}

// Beyond this a double no longer converts to time_t safely on every system
// (about year 33,000); a sender with such a time gets the current one.
constexpr double kLargestSupportedTime = 1e12;

}  // namespace

PartialFile::PartialFile(std::shared_ptr<const UniqueFd> folder, std::string tempName,
                         std::string finalName, UniqueFd fd)
    : folder_(std::move(folder)),
      tempName_(std::move(tempName)),
      finalName_(std::move(finalName)),
      fd_(std::move(fd)) {}

PartialFile::~PartialFile() {
    if (folder_ && !committed_) {
        fd_.reset();
        ::unlinkat(folder_->get(), tempName_.c_str(), 0);
    }
}

void PartialFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PartialFile::commit(std::optional<double> mtime) {
    // close() is where some file systems report a failed delayed write.
    if (::close(fd_.release()) != 0) {
        throwErrno();
    }
    if (::renameat(folder_->get(), tempName_.c_str(), folder_->get(), finalName_.c_str()) != 0) {
        throwErrno();
    }
    committed_ = true;
    setModificationTime(folder_->get(), finalName_, mtime);
}

void setModificationTime(int folderFd, const std::string& name, std::optional<double> mtime) {
    if (!mtime || !std::isfinite(*mtime) || std::fabs(*mtime) > kLargestSupportedTime) {
        return;
    }
    const double seconds = std::floor(*mtime);
    long nanoseconds = std::lround((*mtime - seconds) * 1e9);
    nanoseconds = std::min(nanoseconds, 999'999'999L);
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    ::utimensat(folderFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace tessavox
