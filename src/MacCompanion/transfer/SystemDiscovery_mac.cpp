#include "MacCompanion/transfer/SystemDiscovery.hpp"

#include "MacCompanion/transfer/DnssdDeviceBrowser.hpp"

namespace tessavox {

std::unique_ptr<DeviceBrowser> makeSystemDeviceBrowser() {
    return std::make_unique<DnssdDeviceBrowser>();
}

EndpointResolver makeSystemEndpointResolver() {
    return makeDnssdEndpointResolver();
}

}  // namespace tessavox
