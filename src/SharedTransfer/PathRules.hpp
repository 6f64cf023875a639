#pragma once
// What is never sent, how a Mac link target becomes a device target, and the
// receiving side's check that a received path stays inside its root. Pure
// functions: no file system access.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "SharedTransfer/TransferProtocol.hpp"

namespace tessavox::TessavoxTransferProtocol {

// ".DS_Store", "._*" and ".previews" (exact, case-sensitive).
bool shouldSkipTransferEntry(std::string_view name);

struct SymlinkRewrite {
    std::string rawTarget;
    TransferRoot root = TransferRoot::library;
    std::string destRelativePath;
    std::string homeDirectoryPath;
    std::optional<std::string> sourceBundleRootPath;  // plugins root only
    std::optional<std::string> bundleName;            // plugins root only
};

// The target to record for the link, or nothing when it must be refused.
std::optional<std::string> rewriteMacSymlinkTarget(const SymlinkRewrite& link);

// Lexical standardisation: "." dropped, ".." removes the previous component
// (never above "/"), no trailing "/" except for "/" itself. A relative path
// stays relative and keeps the ".." it cannot resolve ("a/../.." is "..",
// "a/.." is "."); the empty path stays empty.
std::string standardizedPath(std::string_view path);

// The location to write, always inside `root`, or nothing when refused (also
// for an empty root).
std::optional<std::filesystem::path> safeDestinationURL(const std::filesystem::path& root,
                                                        std::string_view relativePath);

}  // namespace tessavox::TessavoxTransferProtocol
