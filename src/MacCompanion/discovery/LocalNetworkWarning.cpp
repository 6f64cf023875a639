#include "MacCompanion/discovery/LocalNetworkWarning.hpp"

#include <cerrno>

#include "MacCompanion/platform/DNSServiceError.hpp"

namespace tessavox {

std::string localNetworkWaitingWarning() {
    return "Waiting for Local Network access. Make sure Wi-Fi is on and Tessavox Companion is "
           "allowed in System Settings → Privacy & Security → Local Network.";
}

std::string friendlyLocalNetworkWarning(const BrowseError& error) {
    if (error.kind == BrowseError::Kind::posix && (error.code == EPERM || error.code == EACCES)) {
        return "Local Network permission is blocked. Enable Tessavox Companion in System "
               "Settings → Privacy & Security → Local Network.";
    }
    if (error.kind == BrowseError::Kind::dnsService && error.code == kDNSServicePolicyDenied) {
        return "Local Network access is turned off for Tessavox Companion. Enable it in System "
               "Settings → Privacy & Security → Local Network.";
    }
    if (error.kind == BrowseError::Kind::dnsService &&
        error.code == kDNSServiceServiceNotRunning) {
        return discoveryServiceNotRunningWarning();
    }
    return localNetworkWaitingWarning();
}

}  // namespace tessavox
