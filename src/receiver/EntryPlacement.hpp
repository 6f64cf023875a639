#pragma once
// The rules every received entry passes on its way into a tree, whether it
// arrives over a direct send or out of a package file: which paths are
// refused, which links may be made, and how a failed write is graded. Both
// ways in share them, so they cannot drift apart.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "receiver/SafeTreeWriter.hpp"
#include "receiver/TreePaths.hpp"

namespace tessavox {

// Warnings kept for the answer; a hostile plan or package of a million
// refused items must not grow memory or the answer without bound.
inline constexpr std::size_t kMaxWarnings = 200;

// Collects warnings into `out` up to kMaxWarnings and counts the rest.
class WarningLog {
  public:
    explicit WarningLog(std::vector<std::string>& out) : out_(out) {}

    void add(std::string text);
    // Appends one line for the warnings that were counted but not kept.
    void finish();

  private:
    std::vector<std::string>& out_;
    std::size_t suppressed_ = 0;
};

// The components to write for `relativePath` below `tree`, or nothing (with
// a warning naming `name`) when the path could lead outside it. Checked
// twice: by the shared protocol rule, and on exactly the components walked.
std::optional<PathComponents> placedEntryPath(const SafeTreeWriter& tree,
                                              std::string_view relativePath,
                                              const std::string& name, WarningLog& warnings);

struct LinkEntry {
    std::string name;  // for messages
    PathComponents path;
    std::optional<std::string> target;
    std::optional<double> mtime;
    bool preserveIfExists = false;
};

// Makes the link when its target stays inside the tree (warning otherwise);
// an existing item is kept when `preserveIfExists`. Throws std::system_error.
void placeLink(SafeTreeWriter& tree, const LinkEntry& link, WarningLog& warnings);

// Errors after which no later entry can be written either.
bool isStorageExhausted(const std::system_error& error);

// "Could not write 'name': reason."
std::string writeFailure(const std::string& name, const std::system_error& error);

// The warning for an entry whose write failed for a reason of its own.
std::string entryFailureWarning(const std::string& name, const std::system_error& error);

// Each of `bundleNames` (once, in order) that is a folder below `plugins`.
std::vector<std::string> importedBundleNames(const SafeTreeWriter& plugins,
                                             const std::vector<std::string>& bundleNames);

}  // namespace tessavox
