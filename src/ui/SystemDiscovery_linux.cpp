/*
 * Supplies the window with Avahi discovery: a factory that makes a new browser per call, and an
 * endpoint resolver.
 */
#include "MacCompanion/discovery/AvahiDeviceBrowser.hpp"
#include "ui/CompanionWindow.hpp"

namespace tessavox::ui {

DeviceBrowserFactory systemBrowserFactory() {
    return [] { return std::make_unique<AvahiDeviceBrowser>(); };
}

EndpointResolver systemEndpointResolver() { return makeAvahiEndpointResolver(); }

}  // namespace tessavox::ui
