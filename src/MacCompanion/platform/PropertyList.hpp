#pragma once
// Info.plist reading (XML and binary) into a JSON tree: dictionaries become
// objects, arrays arrays, strings strings, integers unsigned/signed numbers, reals
// floats, booleans booleans, dates floats (seconds since 2001-01-01), data binary
// values. Nesting deeper than 64 levels is dropped.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessavox {

// Files larger than this are not plists we read.
inline constexpr std::size_t kMaxPropertyListBytes = 8 * 1024 * 1024;

std::optional<nlohmann::json> parsePropertyList(std::string_view bytes);
// The root dictionary of a plist file, or nullopt when the file is missing,
// unreadable, too large, malformed, or its root is not a dictionary.
std::optional<nlohmann::json> readPropertyListDictionary(const std::filesystem::path& file);

// Typed look-ups on a dictionary; nullopt when absent or of another type.
std::optional<std::string> plistString(const nlohmann::json& dict, std::string_view key);

}  // namespace tessavox
