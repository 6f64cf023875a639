#include "MacCompanion/transfer/SystemDiscovery.hpp"

#include "MacCompanion/transfer/DnssdDeviceBrowser.hpp"
#include "MacCompanion/transfer/LocalNetworkWarning.hpp"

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
