#include "MacCompanion/catalogue/PluginLists.hpp"

#include <algorithm>

#include "MacCompanion/platform/Text.hpp"

namespace tessavox {

void sortByDisplayName(std::vector<DiscoveredMacPlugin>& plugins) {
    std::stable_sort(plugins.begin(), plugins.end(),
                     [](const DiscoveredMacPlugin& a, const DiscoveredMacPlugin& b) {
                         return text::localizedCaseInsensitiveCompare(a.displayName, b.displayName) < 0;
                     });
}

bool markPluginIncompatible(std::vector<DiscoveredMacPlugin>& compatible,
                            std::vector<DiscoveredMacPlugin>& incompatible, const std::string& id,
                            const std::string& reason) {
    auto it = std::find_if(compatible.begin(), compatible.end(),
                           [&](const DiscoveredMacPlugin& p) { return p.id == id; });
    if (it == compatible.end()) {
        return false;
    }
    DiscoveredMacPlugin moved = std::move(*it);
    compatible.erase(it);
    moved.usesLikelyUnsupportedDRM = true;
    moved.incompatibilityReason = reason;
    moved.isSelected = false;
    incompatible.push_back(std::move(moved));
    sortByDisplayName(incompatible);
    return true;
}

}  // namespace tessavox
