#pragma once
// The sentence the device card shows when browsing is blocked or waiting.
#include <string>

#include "MacCompanion/discovery/DeviceBrowser.hpp"

namespace tessavox {

// Text for a browser error: EPERM/EACCES and DNS-SD "policy denied" each name
// the setting to change; anything else asks the user to check the network.
std::string friendlyLocalNetworkWarning(const BrowseError& error);
// The sentence for "anything else", also used when no browser can be made.
std::string localNetworkWaitingWarning();
// The sentence for a DNS-SD service that is not running. On Linux that is the
// avahi daemon, which the user can start; on macOS it is the system's own,
// and the general advice stands. Defined with the system's backend.
std::string discoveryServiceNotRunningWarning();

}  // namespace tessavox
