#include "support/ProcessResources.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tessavox::fixtures {

namespace {

std::size_t entriesIn(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

}  // namespace

std::size_t threadCount() { return entriesIn("/proc/self/task"); }

std::size_t openDescriptorCount() { return entriesIn("/proc/self/fd"); }

SmallFileSystem::SmallFileSystem(const std::filesystem::path& where) : path_(where) {
    std::filesystem::create_directories(path_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=2m") == 0) {
        mounted_ = true;
    } else {
        reason_ = std::strerror(errno);
    }
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

}  // namespace tessavox::fixtures
