/*
 * Copies one regular file into a newly created destination, then gives the copy the source's
 * permission bits and times. On Linux the bytes go through copy_file_range, with a read and write
 * loop as the fallback; elsewhere that loop does all the work. The helpers report failure as an
 * errno value, while a cancel travels as an exception, and on both paths the entry function
 * removes the destination it created.
 */
#include "MacCompanion/package/StagingFileCopy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "MacCompanion/platform/SystemCalls.hpp"

namespace tessavox {
namespace {

#if defined(__linux__)
// Large enough to keep system calls few, small enough that a cancel is seen
// within a fraction of a second.
constexpr std::size_t kChunk = 8u << 20;
#endif
constexpr std::size_t kCopyBufferSize = 1u << 20;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

void checkCancelled(const ExportCancelToken* token) {
    if (token != nullptr) {
        token->throwIfCancelled();
    }
}

// 0, or the errno of the failure.
int writeAll(int fd, const char* data, std::size_t size) {
    // write may accept fewer bytes than asked, so the pointer and the size move on by what it
    // took.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int copyByReading(int in, int out, const ExportCancelToken* token) {
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        checkCancelled(token);
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (const int error = writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            return error;
        }
    }
}

int copyContents(int in, int out, const ExportCancelToken* token) {
#if defined(__linux__)
    // The kernel copies without a round trip through this process; file
    // systems that cannot do it between these two files fall back to reading.
    bool copiedAny = false;
    for (;;) {
        checkCancelled(token);
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const bool unsupported =
                errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
            // Both ways of copying advance the descriptors' own offsets, so switching is allowed
            // only while nothing was copied and reading still starts at byte 0. The same errno
            // after some progress is returned as a failure.
            if (!copiedAny && unsupported) {
                return copyByReading(in, out, token);
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        copiedAny = true;
    }
#else
    return copyByReading(in, out, token);
#endif
}

}  // namespace

int copyStagingFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const struct stat& st, const ExportCancelToken* token) {
    Fd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) {
        return errno;
    }
    // O_EXCL makes an existing destination fail with EEXIST, and since that return comes before
    // any unlink, the existing file is left alone.
    Fd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) {
        return errno;
    }
    int error = 0;
    try {
        error = copyContents(in.fd, out.fd, token);
    } catch (...) {
        ::unlink(destination.c_str());
        throw;
    }
    // Done after the last write, because writing would change the modification time again.
    if (error == 0) {
        const timespec times[2] = {systemcalls::accessTime(st), systemcalls::modificationTime(st)};
        // Permissions and times are carried where the file system allows.
        (void)::fchmod(out.fd, st.st_mode & 07777);
        (void)::futimens(out.fd, times);
    }
    // Ownership leaves the guard here, so the descriptor is closed once. close can report a late
    // write error, which counts only if no earlier one is held.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(destination.c_str());
    }
    return error;
}

}  // namespace tessavox
