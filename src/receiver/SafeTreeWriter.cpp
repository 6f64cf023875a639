#include "receiver/SafeTreeWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace tessavox {

namespace {

// Folders get rwxr-xr-x, files rw-r--r--: no received file is executable.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_EXCL also refuses a dangling link planted under the temporary name.
constexpr int kPartialOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Random names collide only when someone plants them; give up after this.
constexpr int kTemporaryNameAttempts = 64;

[[noreturn]] void throwErrno(int error = errno) {
    throw std::system_error(error, std::generic_category());
}

// Opens the folder `name` in `parent`, creating it when missing. Never
// follows a link: O_NOFOLLOW makes a link there fail with ELOOP or ENOTDIR.
UniqueFd openOrCreateFolder(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), kFolderOpenFlags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            throwErrno();
        }
        fd = ::openat(parent, name.c_str(), kFolderOpenFlags);
    }
    if (fd < 0) {
        throwErrno();
    }
    return UniqueFd(fd);
}

bool isLink(int parent, const std::string& name) {
    struct stat info {};
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

}  // namespace

SafeTreeWriter::SafeTreeWriter(const std::filesystem::path& root)
    : rootPath_(root), root_(::open(root.c_str(), kFolderOpenFlags)) {
    if (!root_.valid()) {
        throwErrno();
    }
}

std::shared_ptr<const UniqueFd> SafeTreeWriter::openParent(const PathComponents& path) {
    const PathComponents parentPath(path.begin(), path.end() - 1);
    if (cachedParent_ && parentPath == cachedParentPath_) {
        return cachedParent_;
    }
    UniqueFd current(::dup(root_.get()));
    if (!current.valid()) {
        throwErrno();
    }
    for (const std::string& name : parentPath) {
        current = openOrCreateFolder(current.get(), name);
    }
    cachedParentPath_ = parentPath;
    cachedParent_ = std::make_shared<const UniqueFd>(std::move(current));
    return cachedParent_;
}

std::string SafeTreeWriter::freshTemporaryName() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(kPartialFilePrefix);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    for (int i = 0; i < 6; ++i) {
        name += kAlphabet[pick(generator)];
    }
    name += '-' + std::to_string(++temporaryCounter_);
    return name;
}

void SafeTreeWriter::makeDirectory(const PathComponents& path) {
    const auto parent = openParent(path);
    const std::string& name = path.back();
    if (::mkdirat(parent->get(), name.c_str(), kFolderMode) == 0) {
        return;
    }
    if (errno != EEXIST) {
        throwErrno();
    }
    if (isLink(parent->get(), name)) {
        if (::unlinkat(parent->get(), name.c_str(), 0) != 0 ||
            ::mkdirat(parent->get(), name.c_str(), kFolderMode) != 0) {
            throwErrno();
        }
        return;
    }
    struct stat info {};
    if (::fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno();
    }
    if (!S_ISDIR(info.st_mode)) {
        throwErrno(EEXIST);
    }
}

PartialFile SafeTreeWriter::beginFile(const PathComponents& path) {
    auto parent = openParent(path);
    if (UniqueFd unnamed = openUnnamedFile(parent->get()); unnamed.valid()) {
        return PartialFile(std::move(parent), std::string(), path.back(), std::move(unnamed));
    }
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string tempName = freshTemporaryName();
        const int fd = ::openat(parent->get(), tempName.c_str(), kPartialOpenFlags, kFileMode);
        if (fd >= 0) {
            return PartialFile(std::move(parent), std::move(tempName), path.back(), UniqueFd(fd));
        }
        if (errno != EEXIST) {
            throwErrno();
        }
    }
    throwErrno(EEXIST);
}

PartialFile SafeTreeWriter::beginWholeFile(const PathComponents& path) {
    auto parent = openParent(path);
    const int fd = ::openat(parent->get(), path.back().c_str(), kPartialOpenFlags, kFileMode);
    if (fd >= 0) {
        return PartialFile::createdUnderFinalName(std::move(parent), path.back(), UniqueFd(fd));
    }
    if (errno != EEXIST) {
        throwErrno();
    }
    return beginFile(path);
}

void SafeTreeWriter::makeLink(const PathComponents& path, const std::string& target,
                              std::optional<double> mtime) {
    const auto parent = openParent(path);
    // Made under a temporary name and renamed, so an existing file or link at
    // the real name is replaced in one step and never followed.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string tempName = freshTemporaryName();
        if (::symlinkat(target.c_str(), parent->get(), tempName.c_str()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            throwErrno();
        }
        if (::renameat(parent->get(), tempName.c_str(), parent->get(), path.back().c_str()) != 0) {
            const int error = errno;
            ::unlinkat(parent->get(), tempName.c_str(), 0);
            throwErrno(error);
        }
        setModificationTime(parent->get(), path.back(), mtime);
        return;
    }
    throwErrno(EEXIST);
}

bool SafeTreeWriter::exists(const PathComponents& path) {
    const auto parent = openParent(path);
    struct stat info {};
    return ::fstatat(parent->get(), path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SafeTreeWriter::hasFolder(const std::string& name) const {
    // One plain name only: a "/" would let fstatat walk through links.
    if (name.find('/') != std::string::npos || !componentsArePlainNames({name})) {
        return false;
    }
    struct stat info {};
    return ::fstatat(root_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
}

}  // namespace tessavox
