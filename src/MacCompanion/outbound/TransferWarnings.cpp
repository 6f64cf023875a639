/*
 * Filters repeats through a hash set while a vector keeps first-seen order, then shortens long
 * results.
 */
#include "MacCompanion/outbound/TransferWarnings.hpp"

#include <unordered_set>

namespace tessavox {

std::vector<std::string> deduplicatedWarnings(const std::vector<std::string>& warnings) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> unique;
    for (const auto& w : warnings) {
        if (seen.insert(w).second) {
            unique.push_back(w);
        }
    }
    if (unique.size() < 5) {
        return unique;
    }
    // Counted before the resize drops them; five distinct texts give 2, so the note never replaces
    // just one.
    const std::size_t others = unique.size() - 3;
    unique.resize(3);
    unique.push_back("(+" + std::to_string(others) + " more skipped items)");
    return unique;
}

}  // namespace tessavox
