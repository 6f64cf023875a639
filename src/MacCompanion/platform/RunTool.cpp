#include "MacCompanion/platform/RunTool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>

#include "MacCompanion/platform/SystemCalls.hpp"
#include "MacCompanion/platform/Text.hpp"

extern char** environ;

namespace tessavox {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    bool open() { return systemcalls::openCloseOnExecPipe(fd) == 0; }
    void closeEnd(int i) {
        if (fd[i] >= 0) {
            ::close(fd[i]);
            fd[i] = -1;
        }
    }
};

// How often a stop is looked at while the tool runs.
constexpr int kStopCheckMilliseconds = 100;

// Reads both pipes to their ends at the same time, so neither can fill up and
// block the child while we wait on the other. False when `stop` ended it.
bool drainBoth(int outFd, int errFd, const std::function<void(std::string_view)>& onOut,
               const std::function<void(std::string_view)>& onErr, const std::atomic<bool>* stop) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    const std::function<void(std::string_view)>* sinks[2] = {&onOut, &onErr};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (stop != nullptr && stop->load()) {
            return false;
        }
        const int r = ::poll(fds, 2, stop != nullptr ? kStopCheckMilliseconds : -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (*sinks[i])(std::string_view(buf, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// Spawns the tool with standard input from /dev/null and hands both outputs
// to the sinks as they arrive. The exit status, or -1.
int runWithSinks(const std::filesystem::path& executable, const std::vector<std::string>& args,
                 const std::function<void(std::string_view)>& onOut,
                 const std::function<void(std::string_view)>& onErr, const std::atomic<bool>* stop) {
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::string exe = executable.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(exe.data());
    std::vector<std::string> argCopies(args);
    for (std::string& a : argCopies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // A command that takes Ctrl-C on a watching thread blocks the signals in
    // every thread; the tool must not inherit that, so the same Ctrl-C stops
    // it as well instead of leaving it running to the end.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&stops, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    // The child gets its three standard streams and nothing else, whatever
    // another thread has just opened without the close-on-exec flag.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    out.closeEnd(1);
    err.closeEnd(1);
    if (rc != 0) {
        return -1;
    }

    const bool stopped = !drainBoth(out.fd[0], err.fd[0], onOut, onErr, stop);
    if (stopped) {
        ::kill(pid, SIGKILL);
    }

    int status = 0;
    pid_t w = 0;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    return w == pid && !stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolResult runToolCapturing(const std::filesystem::path& executable,
                            const std::vector<std::string>& args, const std::atomic<bool>* stop) {
    ToolResult result;
    result.exitStatus = runWithSinks(
        executable, args, [&](std::string_view b) { result.standardOutput.append(b); },
        [&](std::string_view b) { result.standardError.append(b); }, stop);
    return result;
}

ToolResult runToolStreaming(const std::filesystem::path& executable,
                            const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& onOutput,
                            const std::atomic<bool>* stop) {
    ToolResult result;
    result.exitStatus = runWithSinks(
        executable, args, onOutput,
        [&](std::string_view b) {
            const std::size_t room =
                kStreamedErrorKeptBytes - std::min(kStreamedErrorKeptBytes, result.standardError.size());
            result.standardError.append(b.substr(0, room));
        },
        stop);
    return result;
}

std::optional<std::string> runTool(const std::filesystem::path& executable,
                                   const std::vector<std::string>& args) {
    ToolResult r = runToolCapturing(executable, args);
    if (r.exitStatus != 0 || !text::isValidUTF8(r.standardOutput)) {
        return std::nullopt;
    }
    return std::move(r.standardOutput);
}

}  // namespace tessavox
