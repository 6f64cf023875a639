/*
 * Maps listing types and modes to entry kinds and reads attributes with one fstatat call per name.
 * Systems other than Linux also get their folder listing here, through a DIR stream, and their
 * batch calls simply run the one by one loop. The results keep the order of the names, and a name
 * that cannot be read leaves its slot at the defaults instead of stopping the rest.
 */
#include "MacCompanion/platform/FolderListing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "MacCompanion/platform/SystemCalls.hpp"

namespace tessavox::folders {

EntryKind kindOfDirent(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return EntryKind::directory;
        case DT_REG:
            return EntryKind::regular;
        case DT_LNK:
            return EntryKind::link;
        // Kept apart from other: here the file system gave no type, while pipes, sockets and
        // devices are known to be something else.
        case DT_UNKNOWN:
            return EntryKind::unknown;
        default:
            return EntryKind::other;
    }
}

EntryKind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return EntryKind::directory;
    }
    if (S_ISREG(mode)) {
        return EntryKind::regular;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::link;
    }
    return EntryKind::other;
}

namespace {

void readOneByOne(const NameAt* names, std::size_t count, EntryAttributes* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // Clears the slot first, so a reused array shows no old values when the call below fails.
        out[i] = EntryAttributes{};
        struct stat st {};
        if (::fstatat(names[i].dirFd, names[i].name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        EntryAttributes& a = out[i];
        a.read = true;
        a.mode = st.st_mode;
        a.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        a.mtime = systemcalls::modificationTime(st);
    }
}

}  // namespace

void readAttributesOneByOne(int dirFd, const std::vector<const char*>& names,
                            std::vector<EntryAttributes>& out) {
    out.assign(names.size(), EntryAttributes{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const NameAt at{dirFd, names[i]};
        readOneByOne(&at, 1, &out[i]);
    }
}

void readAttributesOneByOne(const NameAt* names, std::size_t count, EntryAttributes* out) {
    readOneByOne(names, count, out);
}

#if !defined(__linux__)

namespace {

}  // namespace

bool readFolder(int dirFd, std::vector<FolderEntry>& out) {
    // fdopendir takes the descriptor over; the caller keeps its own.
    const int own = ::dup(dirFd);
    if (own < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return false;
    }
    // readdir returns null both at the end and on failure, and errno is what tells them apart. It
    // is checked before closedir, which may change it.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            // The name is copied because the next readdir may overwrite the entry.
            out.push_back({std::string(name), kindOfDirent(e->d_type)});
        }
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

void readAttributes(int dirFd, const std::vector<const char*>& names,
                    std::vector<EntryAttributes>& out) {
    readAttributesOneByOne(dirFd, names, out);
}

void readAttributes(const std::vector<NameAt>& names, std::vector<EntryAttributes>& out) {
    out.assign(names.size(), EntryAttributes{});
    readOneByOne(names.data(), names.size(), out.data());
}

#endif

}  // namespace tessavox::folders
