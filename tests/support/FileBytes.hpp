#pragma once
// Whole files as bytes, for fixtures and for checking what was written.
#include <filesystem>
#include <string>
#include <string_view>

namespace tessavox::fixtures {

// Writes bytes to a file, creating parent folders; throws when it cannot.
void writeFileBytes(const std::filesystem::path& file, std::string_view bytes);

// The file's bytes; empty when it cannot be read (a test then fails on the
// content it expected).
std::string readFileBytes(const std::filesystem::path& file);

}  // namespace tessavox::fixtures
