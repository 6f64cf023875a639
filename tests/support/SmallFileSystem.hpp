#pragma once
// A tmpfs of a given size mounted for one test (needs root, Linux), so that
// "the disk is full" and "only this much is free" are real answers of the
// system. Tests skip with reason() when it could not be mounted.
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tessavox::fixtures {

class SmallFileSystem {
  public:
    // `size` as mount takes it: "2m", "70m".
    SmallFileSystem(const std::filesystem::path& where, [[maybe_unused]] const std::string& size)
        : path_(where) {
        std::filesystem::create_directories(path_);
#ifdef __linux__
        const std::string options = "size=" + size;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ = std::strerror(errno);
        }
#else
        reason_ = "tmpfs is mounted only on Linux";
#endif
    }
    ~SmallFileSystem() {
#ifdef __linux__
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
#endif
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& reason() const { return reason_; }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace tessavox::fixtures
