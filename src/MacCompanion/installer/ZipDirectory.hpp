#pragma once
// The entry count a zip archive declares in its end-of-central-directory
// record (or the zip64 one), read without opening the archive, so a download
// with millions of entries is refused before the first one is written.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessavox {

// Nothing when the file has no readable end record (not a zip, or cut short).
// The count is only what the archive claims: extraction still counts entries.
std::optional<std::uint64_t> zipDeclaredEntryCount(const std::filesystem::path& archive);

}  // namespace tessavox
