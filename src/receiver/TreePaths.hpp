#pragma once
// Lexical path pieces used by the receiver's tree writer: a received relative
// path as its components, and the rule that a link may only point at a place
// inside its own root.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox {

using PathComponents = std::vector<std::string>;

// Splits at "/", dropping empty pieces ("a//b/" gives a, b).
PathComponents splitPathComponents(std::string_view path);

// The last non-empty component, or the whole text when it has none; used to
// name an item in a warning without echoing a long hostile path.
std::string lastPathComponent(std::string_view path);

// The target to store for a link in `linkFolder` (its folder, as components
// below the root), or nothing when `target`, resolved lexically from that
// folder, climbs above the root; absolute, empty and NUL-containing targets
// are refused. The stored form is the lexical one ("." dropped, "name/.."
// collapsed, leading ".." kept): a raw "sub/../.." whose "sub" is a link
// would otherwise resolve through that link to a place the check never saw.
std::optional<std::string> containedLinkTarget(const PathComponents& linkFolder,
                                               std::string_view target);

// True when every component is a plain name (not ".", "..", empty, and
// without NUL), so walking it can only go down.
bool componentsArePlainNames(const PathComponents& components);

}  // namespace tessavox
