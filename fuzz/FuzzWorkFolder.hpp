#pragma once
// The file side of the targets whose readers only take paths: one work folder
// per process, and the input written there as a file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzing {

// temp/<target>.<pid>, made on the first call (whose name holds for the
// process: one target per binary). Targets keep only their input and output
// inside, so any stray write shows up beside them.
inline const std::filesystem::path& workFolder(const char* target) {
    static const std::filesystem::path path = [target] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  (std::string(target) + "." + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

inline bool writeInput(const std::filesystem::path& file, const std::uint8_t* data,
                       std::size_t size) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

}  // namespace fuzzing
