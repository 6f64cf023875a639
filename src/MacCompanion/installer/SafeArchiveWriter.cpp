#include "MacCompanion/installer/SafeArchiveWriter.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "MacCompanion/installer/ArchiveReading.hpp"
#include "MacCompanion/installer/ExtractionBudget.hpp"

namespace tessavox {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_EXCL also refuses a link planted at the name: it is removed and the file
// made fresh, never written through.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kImplicitFolderMode = 0755;
// Only the rwx bits survive: no set-id, no sticky bit. The owner always keeps
// read and write (and search on folders) so the staging folder can be read
// and removed later.
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kOwnerFileBits = 0600;
constexpr mode_t kOwnerFolderBits = 0700;

bool isFolder(int parent, const std::string& name) {
    struct stat info {};
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
}

// Makes room for a new object at `name`: anything but a folder is removed.
bool removeNonFolder(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    return ::unlinkat(parent, name.c_str(), 0) == 0;
}

bool writeAll(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void setModificationTime(int fd, archive_entry* entry) {
    if (archive_entry_mtime_is_set(entry) == 0) {
        return;
    }
    const timespec times[2] = {{0, UTIME_OMIT},
                               {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    // A time the file system cannot hold leaves the extraction time: not worth an entry.
    (void)::futimens(fd, times);
}

}  // namespace

SafeArchiveWriter::Descriptor& SafeArchiveWriter::Descriptor::operator=(
    Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SafeArchiveWriter::Descriptor::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<SafeArchiveWriter> SafeArchiveWriter::open(const std::filesystem::path& root,
                                                         ExtractionBudget& budget) {
    Descriptor fd(::open(root.c_str(), kFolderFlags));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return SafeArchiveWriter(std::move(fd), budget);
}

int SafeArchiveWriter::parentFolder(const EntryComponents& components) {
    const auto folders = std::vector<std::string_view>(components.begin(), components.end() - 1);
    if (cachedParent_.valid() &&
        std::equal(folders.begin(), folders.end(), cachedPath_.begin(), cachedPath_.end())) {
        return cachedParent_.get();
    }
    cachedParent_.reset();
    cachedPath_.clear();
    Descriptor current(::dup(root_.get()));
    for (const std::string_view piece : folders) {
        if (!current.valid()) {
            return -1;
        }
        const std::string name(piece);
        int fd = ::openat(current.get(), name.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            budget_->chargeEntries(1);
            if (::mkdirat(current.get(), name.c_str(), kImplicitFolderMode) != 0 &&
                errno != EEXIST) {
                return -1;
            }
            fd = ::openat(current.get(), name.c_str(), kFolderFlags);
        }
        // ELOOP or ENOTDIR: a link or a file stands where a folder should.
        current = Descriptor(fd);
    }
    if (!current.valid()) {
        return -1;
    }
    cachedPath_.assign(folders.begin(), folders.end());
    cachedParent_ = std::move(current);
    return cachedParent_.get();
}

SafeArchiveWriter::Descriptor SafeArchiveWriter::existingFolder(
    const std::vector<std::string_view>& names) const {
    Descriptor current(::dup(root_.get()));
    for (const std::string_view piece : names) {
        if (!current.valid()) {
            break;
        }
        current = Descriptor(::openat(current.get(), std::string(piece).c_str(), kFolderFlags));
    }
    return current;
}

// Resolves the target lexically from the link's folder. A ".." that undoes a
// component of the target itself is only trusted when that component is a
// real folder now (folders are never replaced later): were it a link, the
// ".." would climb from wherever the link points, which the lexical walk
// never saw. The link's own folders are real by construction.
bool SafeArchiveWriter::linkStaysInside(const EntryComponents& components,
                                        std::string_view target) const {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    std::vector<std::string_view> resolved(components.begin(), components.end() - 1);
    const std::size_t linkFolderDepth = resolved.size();
    std::size_t trustedDepth = linkFolderDepth;
    for (const std::string_view piece : splitPathPieces(target)) {
        if (piece != "..") {
            resolved.push_back(piece);
            continue;
        }
        if (resolved.empty()) {
            return false;
        }
        if (resolved.size() > trustedDepth) {
            if (!existingFolder(resolved).valid()) {
                return false;
            }
            trustedDepth = resolved.size();
        }
        resolved.pop_back();
        trustedDepth = std::min(trustedDepth, resolved.size());
    }
    return true;
}

SafeArchiveWriter::Outcome SafeArchiveWriter::write(archive* reader, archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) {
        return Outcome::skipped;
    }
    const auto components = entryComponents(name);
    if (!components) {
        return Outcome::skipped;
    }
    if (const char* target = archive_entry_hardlink(entry); target != nullptr) {
        return writeHardLink(reader, entry, *components, target);
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            return writeFile(reader, entry, *components);
        case AE_IFDIR:
            return writeFolder(entry, *components);
        case AE_IFLNK:
            return writeSymbolicLink(entry, *components);
        default:
            // Device nodes, FIFOs and sockets have no place in a download.
            return Outcome::skipped;
    }
}

SafeArchiveWriter::Outcome SafeArchiveWriter::copyData(archive* reader, int fd) {
    std::uint64_t position = 0;
    int emptyBlocks = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return Outcome::written;
        }
        if (status == ARCHIVE_FATAL) {
            return Outcome::fatal;
        }
        // A warning here is a checksum or size mismatch: the bytes are not the file's.
        if (status != ARCHIVE_OK || offset < 0 || static_cast<std::uint64_t>(offset) < position ||
            (size == 0 && ++emptyBlocks > kMaxEmptyDataBlocks)) {
            return Outcome::damaged;
        }
        // A hole costs as much as data: copying the file later writes it out.
        budget_->chargeBytes(static_cast<std::uint64_t>(offset) - position + size);
        if (!writeAll(fd, block, size, static_cast<std::uint64_t>(offset))) {
            return Outcome::fatal;
        }
        position = static_cast<std::uint64_t>(offset) + size;
    }
}

SafeArchiveWriter::Outcome SafeArchiveWriter::fillAndStamp(archive* reader, archive_entry* entry, int fd,
                                                          int parent, const std::string& name) {
    const Outcome outcome = copyData(reader, fd);
    if (outcome != Outcome::written) {
        // Never leave a file with only part of its data.
        ::unlinkat(parent, name.c_str(), 0);
        return outcome;
    }
    setModificationTime(fd, entry);
    return Outcome::written;
}

SafeArchiveWriter::Outcome SafeArchiveWriter::writeFile(archive* reader, archive_entry* entry,
                                                        const EntryComponents& components) {
    const int parent = parentFolder(components);
    if (parent < 0) {
        return Outcome::skipped;
    }
    const std::string name(components.back());
    budget_->chargeEntries(1);
    const mode_t mode = (archive_entry_perm(entry) & kPermissionBits) | kOwnerFileBits;
    Descriptor fd(::openat(parent, name.c_str(), kNewFileFlags, mode));
    if (!fd.valid() && errno == EEXIST && removeNonFolder(parent, name)) {
        fd = Descriptor(::openat(parent, name.c_str(), kNewFileFlags, mode));
    }
    if (!fd.valid()) {
        return Outcome::skipped;
    }
    return fillAndStamp(reader, entry, fd.get(), parent, name);
}

SafeArchiveWriter::Outcome SafeArchiveWriter::writeFolder(archive_entry* entry,
                                                          const EntryComponents& components) {
    const int parent = parentFolder(components);
    if (parent < 0) {
        return Outcome::skipped;
    }
    const std::string name(components.back());
    budget_->chargeEntries(1);
    const mode_t mode = (archive_entry_perm(entry) & kPermissionBits) | kOwnerFolderBits;
    if (::mkdirat(parent, name.c_str(), mode) == 0 || isFolder(parent, name)) {
        return Outcome::written;
    }
    if (removeNonFolder(parent, name) && ::mkdirat(parent, name.c_str(), mode) == 0) {
        return Outcome::written;
    }
    return Outcome::skipped;
}

SafeArchiveWriter::Outcome SafeArchiveWriter::writeSymbolicLink(archive_entry* entry,
                                                                const EntryComponents& components) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !linkStaysInside(components, target)) {
        return Outcome::skipped;
    }
    const int parent = parentFolder(components);
    if (parent < 0) {
        return Outcome::skipped;
    }
    const std::string name(components.back());
    budget_->chargeEntries(1);
    if (::symlinkat(target, parent, name.c_str()) == 0 ||
        (errno == EEXIST && removeNonFolder(parent, name) &&
         ::symlinkat(target, parent, name.c_str()) == 0)) {
        return Outcome::written;
    }
    return Outcome::skipped;
}

SafeArchiveWriter::Outcome SafeArchiveWriter::writeHardLink(archive* reader, archive_entry* entry,
                                                            const EntryComponents& components,
                                                            std::string_view target) {
    const auto targetComponents = entryComponents(target);
    if (!targetComponents || *targetComponents == components) {
        return Outcome::skipped;
    }
    const Descriptor targetParent = existingFolder(
        std::vector<std::string_view>(targetComponents->begin(), targetComponents->end() - 1));
    const std::string targetName(targetComponents->back());
    struct stat info {};
    // Only a regular file already extracted here: a link to a link could
    // carry a relative target into a folder where it escapes.
    if (!targetParent.valid() ||
        ::fstatat(targetParent.get(), targetName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return Outcome::skipped;
    }
    const int parent = parentFolder(components);
    if (parent < 0) {
        return Outcome::skipped;
    }
    const std::string name(components.back());
    budget_->chargeEntries(1);
    if (::linkat(targetParent.get(), targetName.c_str(), parent, name.c_str(), 0) != 0 &&
        !(errno == EEXIST && removeNonFolder(parent, name) &&
          ::linkat(targetParent.get(), targetName.c_str(), parent, name.c_str(), 0) == 0)) {
        return Outcome::skipped;
    }
    // Formats that keep a linked file's data with its last name deliver it here.
    if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) <= 0) {
        return Outcome::written;
    }
    Descriptor fd(::openat(parent, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return Outcome::skipped;
    }
    return fillAndStamp(reader, entry, fd.get(), parent, name);
}

std::optional<SafeArchiveWriter> SafeArchiveWriter::subfolder(const EntryComponents& components) {
    const int parent = parentFolder(components);
    if (parent < 0) {
        return std::nullopt;
    }
    const std::string name(components.back());
    budget_->chargeEntries(1);
    if (::mkdirat(parent, name.c_str(), kImplicitFolderMode) != 0 && !isFolder(parent, name) &&
        !(removeNonFolder(parent, name) &&
          ::mkdirat(parent, name.c_str(), kImplicitFolderMode) == 0)) {
        return std::nullopt;
    }
    Descriptor fd(::openat(parent, name.c_str(), kFolderFlags));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return SafeArchiveWriter(std::move(fd), *budget_);
}

}  // namespace tessavox
