/*
 * Turns browse results, or a host and port typed in by hand, into device values that a list can
 * show. A browse result passes through fromBrowseResult, which fills gaps in its TXT record, and
 * devicesFromResults then sorts the whole batch by name. A device made by atAddress skips browsing
 * and carries its own endpoint.
 */
#include "MacCompanion/discovery/DiscoveredTessavoxDevice.hpp"

#include <algorithm>

#include "MacCompanion/platform/Text.hpp"

namespace tessavox {
namespace {

std::string txtValue(const BrowseResult& r, const std::string& key, const std::string& fallback) {
    // An empty value counts as missing, so a TXT "name" that is present but blank still shows the
    // instance name.
    const auto it = r.txt.find(key);
    return it == r.txt.end() || it->second.empty() ? fallback : it->second;
}

}  // namespace

DiscoveredTessavoxDevice DiscoveredTessavoxDevice::fromBrowseResult(const BrowseResult& result) {
    DiscoveredTessavoxDevice d;
    d.id = result.serviceName;
    d.name = txtValue(result, "name", result.serviceName);
    d.model = txtValue(result, "model", "iPad");
    d.endpoint = result;
    return d;
}

DiscoveredTessavoxDevice DiscoveredTessavoxDevice::atAddress(const std::string& host,
                                                             std::uint16_t port) {
    // Only an IPv6 literal contains a colon; the brackets keep its own colons apart from the
    // port's: "::1" and 5000 give "[::1]:5000".
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string label = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    DiscoveredTessavoxDevice d;
    d.id = label;
    d.name = label;
    d.model = "iPad";
    d.endpoint.serviceName = label;
    // Takes the bare host, without the label's brackets.
    d.fixedEndpoint = ResolvedEndpoint{host, port};
    return d;
}

std::vector<DiscoveredTessavoxDevice> devicesFromResults(const std::vector<BrowseResult>& results) {
    std::vector<DiscoveredTessavoxDevice> devices;
    devices.reserve(results.size());
    for (const auto& r : results) {
        devices.push_back(DiscoveredTessavoxDevice::fromBrowseResult(r));
    }
    // Stable, so devices with equal names keep the order of the results.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return devices;
}

}  // namespace tessavox
