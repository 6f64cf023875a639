#pragma once
// Operations on the two published plug-in lists that the view model and the
// command line share.
#include <optional>
#include <string>
#include <string_view>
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

// The picker's search text as the filters compare it: trimmed of white space
// and line ends, lower-cased.
std::string normalizedPickerQuery(std::string_view text);

// Whether the picker lists `plugin` under its category filter, chosen vendor
// (compared ignoring case; a plug-in without vendor never matches one) and
// search text, already normalized (empty accepts all; otherwise the display
// name or the vendor name must contain it, lower-cased). The one rule behind
// both the picker's list and select all / none.
bool pluginPassesPickerFilters(const DiscoveredMacPlugin& plugin, CompanionPluginFilter filter,
                               const std::optional<std::string>& vendor, std::string_view normalizedQuery);

// Sets isSelected on every plug-in the picker lists under these filters;
// the others are left as they are.
void setAllSelected(std::vector<DiscoveredMacPlugin>& compatible, bool selected, CompanionPluginFilter filter,
                    const std::optional<std::string>& vendor, std::string_view query);

// The selected plug-ins, in list order.
std::vector<DiscoveredMacPlugin> selectedPlugins(const std::vector<DiscoveredMacPlugin>& compatible);

// How many selected plug-ins include a folder whose id equals `folderID`
// ignoring case; each plug-in counts once.
int sharedSelectedCount(const std::vector<DiscoveredMacPlugin>& compatible, std::string_view folderID);

}  // namespace tessavox
