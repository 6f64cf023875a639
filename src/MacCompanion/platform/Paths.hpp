#pragma once
// Path helpers shared by the scanner and the asset discovery.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessavox::paths {

// The path with "." and ".." components resolved lexically and no trailing "/"
// (the root stays "/"). Links are not followed.
std::string standardized(const std::filesystem::path& p);

// Something exists at p (a dangling link counts as existing, like lstat).
bool existsNoFollow(const std::filesystem::path& p);
// Follows links.
bool isDirectory(const std::filesystem::path& p);
bool isRegularFile(const std::filesystem::path& p);

struct DirectoryEntry {
    std::filesystem::path path;
    std::string name;
    bool isDirectory = false;    // follows links, like the Mac's is-directory key
    bool attributesRead = false; // false: the entry's attributes could not be read
};
// Direct children in the order the system lists them, hidden entries (names
// beginning with ".") skipped. nullopt when the folder cannot be listed.
std::optional<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& dir);

// Reads at most `limit` bytes of a file; nullopt on any error.
std::optional<std::string> readFilePrefix(const std::filesystem::path& p, std::size_t limit);

// The last path component without its extension ("Serum.vst3" -> "Serum").
std::string baseName(const std::filesystem::path& p);
// The extension without the dot, as written ("" when there is none).
std::string extensionOf(const std::filesystem::path& p);

// The last part of a '/'-separated name ("Presets/Bass/A.fxp" -> "A.fxp").
std::string lastComponent(const std::string& name);

}  // namespace tessavox::paths
