#pragma once
// A device ready to receive, as discovery (or the user, by address) found it.
// A value type; identity is `id` alone, so a device whose name or interface
// changed between two result sets is still the same device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/discovery/DeviceBrowser.hpp"

namespace tessavox {

struct DiscoveredTessavoxDevice {
    std::string id;     // the service instance name
    std::string name;   // TXT "name", else the instance name
    std::string model;  // TXT "model", else "iPad"
    BrowseResult endpoint;
    // Set for a device given by address: connect here instead of resolving.
    std::optional<ResolvedEndpoint> fixedEndpoint;

    bool operator==(const DiscoveredTessavoxDevice& other) const { return id == other.id; }

    static DiscoveredTessavoxDevice fromBrowseResult(const BrowseResult& result);
    // For networks where multicast is blocked: a device named "host:port"
    // ("[host]:port" for an IPv6 address) everywhere, with that as its id.
    static DiscoveredTessavoxDevice atAddress(const std::string& host, std::uint16_t port);
};

// One device per result (the same instance on two interfaces gives two),
// sorted by name, localized and case-insensitive.
std::vector<DiscoveredTessavoxDevice> devicesFromResults(const std::vector<BrowseResult>& results);

}  // namespace tessavox

template <>
struct std::hash<tessavox::DiscoveredTessavoxDevice> {
    std::size_t operator()(const tessavox::DiscoveredTessavoxDevice& d) const noexcept {
        return std::hash<std::string>{}(d.id);
    }
};
