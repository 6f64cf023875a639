#pragma once
// What the test process holds right now, to show that an operation leaves no
// thread or descriptor behind. One implementation per system
// (ProcessResources_linux.cpp / _mac.cpp).

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessavox::fixtures {

std::size_t threadCount();
std::size_t openDescriptorCount();

// A file system of about two mebibytes mounted at `where` for the lifetime of
// the object, to fill up on purpose. Needs privileges a test may not have:
// `mounted()` says whether it worked and `reason()` why not.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::filesystem::path& where);
    ~SmallFileSystem();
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
