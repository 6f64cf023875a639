#include "MacCompanion/transfer/SystemDiscovery.hpp"

#include "MacCompanion/transfer/AvahiDeviceBrowser.hpp"

namespace tessavox {

std::unique_ptr<DeviceBrowser> makeSystemDeviceBrowser() { return std::make_unique<AvahiDeviceBrowser>(); }

EndpointResolver makeSystemEndpointResolver() { return makeAvahiEndpointResolver(); }

}  // namespace tessavox
