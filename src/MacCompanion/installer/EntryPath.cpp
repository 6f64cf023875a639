#include "MacCompanion/installer/EntryPath.hpp"

namespace tessavox {

EntryComponents splitPathPieces(std::string_view path) {
    EntryComponents pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

std::optional<EntryComponents> entryComponents(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    EntryComponents pieces = splitPathPieces(name);
    if (pieces.empty()) {
        return std::nullopt;
    }
    // Refused rather than collapsed: "a/../b" is not something a packaging
    // tool writes, and a ".." that stays inside today may not after a link.
    for (const std::string_view piece : pieces) {
        if (piece == "..") {
            return std::nullopt;
        }
    }
    return pieces;
}

}  // namespace tessavox
