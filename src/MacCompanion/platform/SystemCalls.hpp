#pragma once
// The few POSIX fields and calls whose names differ between Linux and macOS,
// kept in this one header so the code that uses them stays free of #ifdefs.
// Header-only: the receiver's tests use it without linking the platform
// library. tests/check_mac_portability.py fails on these names elsewhere.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tessavox::systemcalls {

// macOS names the stat times st_mtimespec / st_atimespec.
inline timespec modificationTime(const struct stat& st) {
#if defined(__APPLE__)
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

inline timespec accessTime(const struct stat& st) {
#if defined(__APPLE__)
    return st.st_atimespec;
#else
    return st.st_atim;
#endif
}

inline double secondsSince1970(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A pipe whose ends a spawned child does not inherit. 0, or the errno.
// Without pipe2 the flag is set right after creation; runTool's spawns on such
// a system also close every descriptor they were not given
// (POSIX_SPAWN_CLOEXEC_DEFAULT), so the gap between the two calls cannot leak.
inline int openCloseOnExecPipe(int ends[2]) {
#if defined(__linux__)
    return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
#else
    if (::pipe(ends) != 0) {
        return errno;
    }
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
            const int error = errno;
            ::close(ends[0]);
            ::close(ends[1]);
            ends[0] = ends[1] = -1;
            return error;
        }
    }
    return 0;
#endif
}

namespace detail {
inline int withCloseOnExec(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
}  // namespace detail

// socket() and accept() whose descriptor a spawned child does not inherit;
// -1 with errno set on failure.
inline int closeOnExecSocket(int domain, int type) {
#if defined(__linux__)
    return ::socket(domain, type | SOCK_CLOEXEC, 0);
#else
    return detail::withCloseOnExec(::socket(domain, type, 0));
#endif
}

inline int acceptCloseOnExec(int listenFd) {
#if defined(__linux__)
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
    return detail::withCloseOnExec(::accept(listenFd, nullptr, nullptr));
#endif
}

}  // namespace tessavox::systemcalls
