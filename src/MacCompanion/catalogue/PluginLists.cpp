#include "MacCompanion/catalogue/PluginLists.hpp"

#include <algorithm>
#include <iterator>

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

std::string normalizedPickerQuery(std::string_view text) {
    return text::lowercased(text::trimmed(text));
}

bool pluginPassesPickerFilters(const DiscoveredMacPlugin& plugin, CompanionPluginFilter filter,
                               const std::optional<std::string>& vendor, std::string_view normalizedQuery) {
    switch (filter) {
        case CompanionPluginFilter::all:
            break;
        case CompanionPluginFilter::synths:
            if (plugin.category != MacPluginCategory::instrument) {
                return false;
            }
            break;
        case CompanionPluginFilter::effects:
            if (plugin.category != MacPluginCategory::effect) {
                return false;
            }
            break;
        case CompanionPluginFilter::other:
            if (plugin.category != MacPluginCategory::unknown) {
                return false;
            }
            break;
    }
    if (vendor && (!plugin.vendorName || text::lowercased(*plugin.vendorName) != text::lowercased(*vendor))) {
        return false;
    }
    if (normalizedQuery.empty()) {
        return true;
    }
    return text::lowercased(plugin.displayName).find(normalizedQuery) != std::string::npos ||
           (plugin.vendorName && text::lowercased(*plugin.vendorName).find(normalizedQuery) != std::string::npos);
}

void setAllSelected(std::vector<DiscoveredMacPlugin>& compatible, bool selected, CompanionPluginFilter filter,
                    const std::optional<std::string>& vendor, std::string_view query) {
    const std::string q = normalizedPickerQuery(query);
    for (auto& plugin : compatible) {
        if (pluginPassesPickerFilters(plugin, filter, vendor, q)) {
            plugin.isSelected = selected;
        }
    }
}

std::vector<DiscoveredMacPlugin> selectedPlugins(const std::vector<DiscoveredMacPlugin>& compatible) {
    std::vector<DiscoveredMacPlugin> selected;
    std::copy_if(compatible.begin(), compatible.end(), std::back_inserter(selected),
                 [](const DiscoveredMacPlugin& p) { return p.isSelected; });
    return selected;
}

int sharedSelectedCount(const std::vector<DiscoveredMacPlugin>& compatible, std::string_view folderID) {
    const std::string wanted = text::lowercased(folderID);
    return static_cast<int>(std::count_if(compatible.begin(), compatible.end(), [&](const DiscoveredMacPlugin& p) {
        return p.isSelected && std::any_of(p.assetFolders.begin(), p.assetFolders.end(), [&](const auto& f) {
                   return f.isIncluded && text::lowercased(f.id) == wanted;
               });
    }));
}

}  // namespace tessavox
