#include "MacCompanion/installer/StaleStagingCleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "MacCompanion/platform/SystemCalls.hpp"

namespace tessavox::MacInstallerUnpacker {

void cleanupStaleStagingDirectories(const HostEnvironment& env,
                                    std::chrono::system_clock::time_point now) {
    const std::filesystem::path& tmp = env.temporaryDirectory;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tmp.c_str()), &::closedir);
    if (!dir) {
        return;
    }
    const auto cutoff = now - kStaleStagingAge;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.rfind("TessavoxDrop-", 0) != 0 && name.rfind("TessavoxPkg-", 0) != 0) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const timespec mtime = systemcalls::modificationTime(st);
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec)));
        if (modified < cutoff) {
            std::error_code ec;
            // remove_all does not follow a link: a planted link removes only itself.
            std::filesystem::remove_all(tmp / name, ec);
        }
    }
}

}  // namespace tessavox::MacInstallerUnpacker
