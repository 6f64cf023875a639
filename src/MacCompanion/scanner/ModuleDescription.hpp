#pragma once
// VST3 module descriptions ("Contents/Resources/moduleinfo.json") are JSON5:
// comments and trailing commas occur in the wild.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessavox {

inline constexpr std::size_t kMaxModuleDescriptionBytes = 4 * 1024 * 1024;

// JSON with // and /* */ comments and trailing commas allowed; nullopt on any
// error or when nesting exceeds 128 levels.
std::optional<nlohmann::json> parseJSON5(std::string_view text);
// The module description as a JSON object, or nullopt (missing, unreadable,
// too large, malformed, not an object).
std::optional<nlohmann::json> readModuleDescription(const std::filesystem::path& bundleURL);
// The same from the file's bytes already read (at most one byte over the limit).
std::optional<nlohmann::json> moduleDescriptionFromBytes(std::string_view bytes);
// Where a bundle keeps it.
inline constexpr std::string_view kModuleDescriptionPath = "Contents/Resources/moduleinfo.json";

}  // namespace tessavox
