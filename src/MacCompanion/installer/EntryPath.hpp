#pragma once
// The name of an archive entry as a path below the extraction folder. Names
// come from hostile downloads, so anything that could leave the folder is
// refused here, before any file-system call sees it.
#include <optional>
#include <string_view>
#include <vector>

namespace tessavox {

using EntryComponents = std::vector<std::string_view>;

// Splits at "/" and drops empty and "." pieces ("./a//b/" gives a, b).
EntryComponents splitPathPieces(std::string_view path);

// The components of an entry name below the extraction folder, or nothing
// when the name is absolute, holds a ".." anywhere, or names the folder
// itself ("." or ""). The views point into `name`.
std::optional<EntryComponents> entryComponents(std::string_view name);

}  // namespace tessavox
