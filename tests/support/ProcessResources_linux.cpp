#include "support/ProcessResources.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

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

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace tessavox::fixtures
