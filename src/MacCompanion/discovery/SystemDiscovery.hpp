#pragma once
// The system's own DNS-SD backend: the Avahi client (avahi-daemon over D-Bus)
// on Linux, dns_sd on macOS. The window and the command line take their
// browser and resolver from here; tests give their own.
#include <memory>

#include "MacCompanion/discovery/DeviceBrowser.hpp"

namespace tessavox {

std::unique_ptr<DeviceBrowser> makeSystemDeviceBrowser();
EndpointResolver makeSystemEndpointResolver();

}  // namespace tessavox
