#include "receiver/SafeTreeWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

// Removes every entry of `folder` that is not a folder; the name of one
// folder inside it, if any is left. Never follows a link: a link is removed
// as a file.
std::optional<std::string> removeFilesIn(int folder) {
    const int listed = ::dup(folder);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        throwErrno();
    }
    std::optional<std::string> subfolder;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            subfolder = name;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            ::closedir(entries);
            throwErrno(error);
        }
    }
    ::closedir(entries);
    return subfolder;
}

}  // namespace

SafeTreeWriter::SafeTreeWriter(const std::filesystem::path& root)
    : rootPath_(root), root_(::open(root.c_str(), kFolderOpenFlags)) {
    if (!root_.valid()) {
        throwErrno();
    }
}

std::shared_ptr<const UniqueFd> SafeTreeWriter::openParent(const PathComponents& path) {
    // Compared in place: a copy of the path per file costs more than the check.
    if (cachedParent_ && cachedParentPath_.size() + 1 == path.size() &&
        std::equal(cachedParentPath_.begin(), cachedParentPath_.end(), path.begin())) {
        return cachedParent_;
    }
    const PathComponents parentPath(path.begin(), path.end() - 1);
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

std::string SafeTreeWriter::makeHiddenFolder() {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = freshTemporaryName();
        if (::mkdirat(root_.get(), name.c_str(), kFolderMode) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            throwErrno();
        }
    }
    throwErrno(EEXIST);
}

void SafeTreeWriter::moveFolderIntoPlace(const std::string& hiddenName,
                                         const std::string& finalName) {
    const int root = root_.get();
    // What is there moves aside first: a rename cannot replace a folder that
    // has contents, nor put a folder where a file is.
    std::optional<std::string> aside;
    struct stat info {};
    if (::fstatat(root, finalName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        aside = makeHiddenFolder();
        // The fresh empty folder is only there to reserve the name.
        ::unlinkat(root, aside->c_str(), AT_REMOVEDIR);
        if (::renameat(root, finalName.c_str(), root, aside->c_str()) != 0) {
            throwErrno();
        }
    } else if (errno != ENOENT) {
        throwErrno();
    }
    if (::renameat(root, hiddenName.c_str(), root, finalName.c_str()) != 0) {
        const int error = errno;
        if (aside) {
            ::renameat(root, aside->c_str(), root, finalName.c_str());
        }
        throwErrno(error);
    }
    if (aside) {
        removeTree(*aside);
    }
    // Parents cached below either name now lead elsewhere.
    cachedParent_.reset();
    cachedParentPath_.clear();
}

// One descriptor at a time, however deep the tree: walk down to a folder
// without subfolders, empty and remove it, and start again from the top.
bool SafeTreeWriter::removeTree(const std::string& name) noexcept {
    try {
        for (;;) {
            UniqueFd parent(::dup(root_.get()));
            std::string child = name;
            bool atTop = true;
            for (;;) {
                UniqueFd folder(::openat(parent.get(), child.c_str(), kFolderOpenFlags));
                if (!folder.valid()) {
                    if (errno == ENOENT) {
                        return true;
                    }
                    if (errno != ENOTDIR && errno != ELOOP) {
                        return false;
                    }
                    // A file or link: removed itself, never followed.
                    if (::unlinkat(parent.get(), child.c_str(), 0) != 0) {
                        return false;
                    }
                    break;
                }
                const auto subfolder = removeFilesIn(folder.get());
                if (!subfolder) {
                    if (::unlinkat(parent.get(), child.c_str(), AT_REMOVEDIR) != 0) {
                        return false;
                    }
                    break;
                }
                parent = std::move(folder);
                child = *subfolder;
                atTop = false;
            }
            if (atTop) {
                return true;  // the top itself went
            }
        }
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tessavox
