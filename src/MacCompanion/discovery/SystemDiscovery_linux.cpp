#include "MacCompanion/discovery/SystemDiscovery.hpp"

#include "MacCompanion/discovery/AvahiDeviceBrowser.hpp"
#include "MacCompanion/discovery/LocalNetworkWarning.hpp"

namespace tessavox {

std::unique_ptr<DeviceBrowser> makeSystemDeviceBrowser() { return std::make_unique<AvahiDeviceBrowser>(); }

EndpointResolver makeSystemEndpointResolver() { return makeAvahiEndpointResolver(); }

// Linux has no Local Network privacy setting; without the daemon nothing can
// be found, and that is what the user can fix.
std::string discoveryServiceNotRunningWarning() {
    return "The avahi daemon is not running, so no device can be found on the local network. "
           "Start avahi-daemon and try again.";
}

}  // namespace tessavox
