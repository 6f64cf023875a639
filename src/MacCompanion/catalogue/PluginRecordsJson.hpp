#pragma once
// JSON form of the catalogue records: every field under its own name, URLs as
// absolute paths, the category as its raw value, absent optionals left out.
#include <nlohmann/json.hpp>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox {

nlohmann::json toJson(const AssetSourceEntry& e);
nlohmann::json toJson(const DiscoveredAssetFolder& f);
nlohmann::json toJson(const DiscoveredMacPlugin& p);

}  // namespace tessavox
