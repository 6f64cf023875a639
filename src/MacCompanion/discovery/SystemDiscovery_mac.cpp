#include "MacCompanion/discovery/SystemDiscovery.hpp"

#include "MacCompanion/discovery/DnssdDeviceBrowser.hpp"
#include "MacCompanion/discovery/LocalNetworkWarning.hpp"

namespace tessavox {

std::unique_ptr<DeviceBrowser> makeSystemDeviceBrowser() {
    return std::make_unique<DnssdDeviceBrowser>();
}

EndpointResolver makeSystemEndpointResolver() {
    return makeDnssdEndpointResolver();
}

std::string discoveryServiceNotRunningWarning() {
    return localNetworkWaitingWarning();
}

}  // namespace tessavox
