/*
 * Path rules that work on text alone and touch no disk. Splitting gives the components that the
 * link check resolves and that the plain-name check tests.
 */
#include "receiver/TreePaths.hpp"

namespace tessavox {

PathComponents splitPathComponents(std::string_view path) {
    PathComponents parts;
    std::size_t start = 0;
    // The "<=" gives an empty path or a trailing slash one last pass that adds nothing; start then
    // becomes size + 1 and the loop ends.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string lastPathComponent(std::string_view path) {
    const PathComponents parts = splitPathComponents(path);
    return parts.empty() ? std::string(path) : parts.back();
}

std::optional<std::string> containedLinkTarget(const PathComponents& linkFolder,
                                               std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // From folder a/b, "../c/./d/../e" gives one climb and the names c, e, stored as "../c/e".
    // From the root itself, ".." is refused because there is no folder left to climb.
    std::size_t climbs = 0;
    PathComponents names;
    for (std::string& part : splitPathComponents(target)) {
        if (part == "..") {
            if (!names.empty()) {
                names.pop_back();
            } else if (climbs < linkFolder.size()) {
                ++climbs;
            } else {
                return std::nullopt;
            }
        } else if (part != ".") {
            names.push_back(std::move(part));
        }
    }
    std::string stored;
    for (std::size_t i = 0; i < climbs; ++i) {
        stored += stored.empty() ? ".." : "/..";
    }
    for (const std::string& name : names) {
        stored += (stored.empty() ? "" : "/") + name;
    }
    // Nothing left, as with "c/..", means the link's own folder, so "." is stored instead of an
    // empty target.
    return stored.empty() ? "." : stored;
}

bool componentsArePlainNames(const PathComponents& components) {
    for (const std::string& part : components) {
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace tessavox
