#pragma once
// Putting an item into the staging folder. Copies keep links as links (a
// bundle's internal links stay intact and nothing outside is followed). When
// the item is our own scratch copy, it is moved instead: one rename instead of
// copying every byte twice.
#include <filesystem>

namespace tessavox {

// Replaces whatever is at `destination` (errors of that removal ignored) with
// `item`. Throws std::system_error with a sentence when the copy or move fails.
void stageItem(const std::filesystem::path& item, const std::filesystem::path& destination,
               bool mayMove);

// Creates `folder` with its parents; throws std::system_error with a sentence.
void createFolder(const std::filesystem::path& folder);

// True when `path` lies inside `folder` (compared lexically, both absolute).
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tessavox
