#include "support/ProcessResources.hpp"

#include <filesystem>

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

}  // namespace tessavox::fixtures
