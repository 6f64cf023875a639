#pragma once
// The sentence the device card shows when browsing is blocked or waiting.
#include <string>

#include "MacCompanion/transfer/DeviceBrowser.hpp"

namespace tessavox {

// Text for a browser error: EPERM/EACCES and DNS-SD "policy denied" each name
// the setting to change; anything else asks the user to check the network.
std::string friendlyLocalNetworkWarning(const BrowseError& error);
// The sentence for "anything else", also used when no browser can be made.
std::string localNetworkWaitingWarning();

}  // namespace tessavox
