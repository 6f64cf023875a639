#pragma once
// The built `tessavox` binary that the command-line tests run.
#include <cstdlib>
#include <filesystem>

namespace tessavox::testing {

inline std::filesystem::path tessavoxBinary() {
    const char* dir = std::getenv("TESSAVOX_BINARY_DIR");
    return std::filesystem::path(dir ? dir : ".") / "src/cli/tessavox";
}

}  // namespace tessavox::testing
