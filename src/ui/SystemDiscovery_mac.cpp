/*
 * Supplies the window with DNS-SD discovery: a factory that makes a new browser per call, and an
 * endpoint resolver.
 */
#include "MacCompanion/discovery/DnssdDeviceBrowser.hpp"
#include "ui/CompanionWindow.hpp"

namespace tessavox::ui {

DeviceBrowserFactory systemBrowserFactory() {
    return [] { return std::make_unique<DnssdDeviceBrowser>(); };
}

EndpointResolver systemEndpointResolver() { return makeDnssdEndpointResolver(); }

}  // namespace tessavox::ui
