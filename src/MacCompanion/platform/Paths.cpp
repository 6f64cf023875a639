/*
 * Path text helpers and small file-system queries that report failure through their return value.
 * The text helpers never touch the disk; the queries go straight to system calls. listDirectory
 * and readFilePrefix each open one descriptor, work through it and close it before returning.
 */
#include "MacCompanion/platform/Paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "MacCompanion/platform/FolderListing.hpp"

namespace tessavox::paths {
namespace fs = std::filesystem;

std::string standardized(const fs::path& p) {
    std::string s = p.lexically_normal().string();
    // Normalizing keeps a trailing slash: "/a/b/../c/" becomes "/a/c/" and is trimmed here to
    // "/a/c". The size test spares the root.
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

bool existsNoFollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool isDirectory(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::vector<DirectoryEntry>> listDirectory(const fs::path& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return std::nullopt;
    }
    std::vector<folders::FolderEntry> listed;
    const bool ok = folders::readFolder(dfd, listed);
    // A listing that breaks off partway is kept; only a failure with nothing read counts as
    // unlistable. An empty folder that reads well gives an empty vector, not nullopt.
    if (!ok && listed.empty()) {
        ::close(dfd);
        return std::nullopt;
    }
    std::vector<DirectoryEntry> out;
    out.reserve(listed.size());
    for (auto& e : listed) {
        if (e.name.empty() || e.name.front() == '.') {
            continue;
        }
        DirectoryEntry entry;
        entry.path = dir / e.name;
        // The listing's kind spares a status call; only links (followed, like
        // the Mac's is-directory key) and kinds the file system did not give
        // need one.
        if (e.kind == folders::EntryKind::directory || e.kind == folders::EntryKind::regular ||
            e.kind == folders::EntryKind::other) {
            entry.attributesRead = true;
            entry.isDirectory = e.kind == folders::EntryKind::directory;
        } else {
            struct stat st {};
            // Looking the name up relative to the open descriptor stays right even if the folder
            // is renamed meanwhile.
            if (::fstatat(dfd, e.name.c_str(), &st, 0) == 0) {
                entry.attributesRead = true;
                entry.isDirectory = S_ISDIR(st.st_mode);
            } else if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // A dangling link: its attributes are those of the link itself.
                entry.attributesRead = true;
                entry.isDirectory = false;
            }
        }
        // Moved last, since the path and the status calls above still need the name.
        entry.name = std::move(e.name);
        out.push_back(std::move(entry));
    }
    ::close(dfd);
    return out;
}

std::optional<std::string> readFilePrefix(const fs::path& p, std::size_t limit) {
    // O_NONBLOCK: a FIFO in the file's place must not hang the reader.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    struct stat st {};
    // The size is only a hint for reserving memory; the loop below reads to the end or the limit
    // whatever it says.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
    }
    char buf[65536];
    bool ok = true;
    while (out.size() < limit) {
        // Capped so the result never exceeds the limit: for 70000 bytes the requests are at most
        // 65536 and then 4464.
        const std::size_t want = std::min(sizeof buf, limit - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            // An error discards what was already read, so a caller never takes a broken read for a
            // short file.
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

std::string baseName(const fs::path& p) {
    fs::path name = p.filename();
    // A trailing slash leaves an empty filename, so "/A/Serum.vst3/" takes its name from the
    // parent path and still gives "Serum".
    if (name.empty()) {
        name = p.parent_path().filename();
    }
    return name.stem().string();
}

std::string extensionOf(const fs::path& p) {
    fs::path name = p.filename();
    if (name.empty()) {
        name = p.parent_path().filename();
    }
    // A name that only begins with a dot, such as ".hidden", has no extension; "a.tar.gz" gives
    // "gz".
    std::string ext = name.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::string lastComponent(const std::string& name) {
    const auto slash = name.rfind('/');
    // A name ending in '/' gives an empty string.
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace tessavox::paths
