#pragma once
// Operations on the two published plug-in lists that the view model and the
// command line share.
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox {

// Sorts by display name, localized and case-insensitive, keeping the order of
// equal names.
void sortByDisplayName(std::vector<DiscoveredMacPlugin>& plugins);

// Moves the first compatible plug-in with `id` to the incompatible list as a
// copy marked protected with `reason` and unselected; the incompatible list is
// sorted again. Returns false when no such plug-in is listed (already moved, or
// gone after a rescan).
bool markPluginIncompatible(std::vector<DiscoveredMacPlugin>& compatible,
                            std::vector<DiscoveredMacPlugin>& incompatible, const std::string& id,
                            const std::string& reason);

}  // namespace tessavox
