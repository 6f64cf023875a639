#pragma once
// Human-readable listing of plug-in records.
#include <iosfwd>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox::cli {

// Name, format, vendor, category, size (bundle plus included folders) and
// folders; with `withReason`, the incompatibility reason under each row.
void printPluginTable(std::ostream& out, const std::vector<DiscoveredMacPlugin>& plugins,
                      bool withReason);

}  // namespace tessavox::cli
