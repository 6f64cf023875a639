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

[[noreturn]] void throwLastError() {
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

PartialFile PartialFile::createdUnderFinalName(std::shared_ptr<const UniqueFd> folder,
                                               const std::string& finalName, UniqueFd fd) {
    PartialFile file(std::move(folder), finalName, finalName, std::move(fd));
    file.underFinalName_ = true;
    return file;
}

PartialFile::~PartialFile() {
    if (folder_ && !committed_ && !tempName_.empty()) {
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
            throwLastError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PartialFile::commit(std::optional<double> mtime) {
    if (tempName_.empty()) {
        commitUnnamed(mtime);
        return;
    }
    if (underFinalName_) {
        setModificationTime(fd_.get(), mtime);
        // close() is where some file systems report a failed delayed write.
        if (::close(fd_.release()) != 0) {
            throwLastError();
        }
        committed_ = true;
        return;
    }
    // close() is where some file systems report a failed delayed write.
    if (::close(fd_.release()) != 0) {
        throwLastError();
    }
    if (::renameat(folder_->get(), tempName_.c_str(), folder_->get(), finalName_.c_str()) != 0) {
        throwLastError();
    }
    committed_ = true;
    setModificationTime(folder_->get(), finalName_, mtime);
}

// The name through which an unnamed file is given its link. Only systems with
// O_TMPFILE (Linux, with /proc) hand out unnamed files at all.
static std::string unnamedFileLink(int fd) {
#ifdef O_TMPFILE
    return "/proc/self/fd/" + std::to_string(fd);
#else
    (void)fd;
    return {};
#endif
}

// An unnamed file costs the folder one name insertion instead of a temporary
// name's insertion, rename and removal: this is the cost that dominates a
// transfer of many small files.
void PartialFile::commitUnnamed(std::optional<double> mtime) {
    setModificationTime(fd_.get(), mtime);
    const std::string magicLink = unnamedFileLink(fd_.get());
    const int folder = folder_->get();
    // linkat never follows the new name; AT_SYMLINK_FOLLOW applies to the
    // descriptor's own link only.
    if (::linkat(AT_FDCWD, magicLink.c_str(), folder, finalName_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno != EEXIST) {
            throwLastError();
        }
        // A file or link is already there: replace it (a folder stays and the
        // entry fails, as a rename would).
        struct stat existing {};
        if (::fstatat(folder, finalName_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            throwLastError();
        }
        if (::unlinkat(folder, finalName_.c_str(), 0) != 0 && errno != ENOENT) {
            throwLastError();
        }
        if (::linkat(AT_FDCWD, magicLink.c_str(), folder, finalName_.c_str(), AT_SYMLINK_FOLLOW) !=
            0) {
            throwLastError();
        }
    }
    committed_ = true;
    if (::close(fd_.release()) != 0) {
        throwLastError();
    }
}

UniqueFd openUnnamedFile(int folderFd) {
#ifdef O_TMPFILE
    static const bool procUsable = ::access("/proc/self/fd", X_OK) == 0;
    if (procUsable) {
        return UniqueFd(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    }
#endif
    (void)folderFd;
    return UniqueFd(-1);
}

namespace {

std::optional<timespec> modificationTimespec(std::optional<double> mtime) {
    if (!mtime || !std::isfinite(*mtime) || std::fabs(*mtime) > kLargestSupportedTime) {
        return std::nullopt;
    }
    const double seconds = std::floor(*mtime);
    long nanoseconds = std::lround((*mtime - seconds) * 1e9);
    nanoseconds = std::min(nanoseconds, 999'999'999L);
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = nanoseconds;
    return t;
}

}  // namespace

void setModificationTime(int fd, std::optional<double> mtime) {
    if (const auto t = modificationTimespec(mtime)) {
        timespec times[2]{};
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = *t;
        ::futimens(fd, times);
    }
}

void setModificationTime(int folderFd, const std::string& name, std::optional<double> mtime) {
    if (const auto t = modificationTimespec(mtime)) {
        timespec times[2]{};
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = *t;
        ::utimensat(folderFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

}  // namespace tessavox
