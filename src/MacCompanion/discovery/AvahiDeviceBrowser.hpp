#pragma once
// DeviceBrowser and EndpointResolver on the Avahi client library: the system's
// avahi-daemon, reached over D-Bus. Linux only.
//
// The browser owns one AvahiThreadedPoll; every Avahi callback and every
// DeviceBrowser callback runs on that poll's thread. The daemon being absent
// or going away is reported as a state (waiting, then ready again when it
// comes back), never thrown.
#include <chrono>
#include <memory>

#include "MacCompanion/discovery/DeviceBrowser.hpp"

namespace tessavox {

class AvahiDeviceBrowser final : public DeviceBrowser {
  public:
    AvahiDeviceBrowser();
    ~AvahiDeviceBrowser() override;
    AvahiDeviceBrowser(const AvahiDeviceBrowser&) = delete;
    AvahiDeviceBrowser& operator=(const AvahiDeviceBrowser&) = delete;

    void start(StateHandler onState, ResultsHandler onResults) override;
    void cancel() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// How long a resolve may take before it is given up. The daemon's own
// resolver gives up after about five seconds; this bound only guards against
// a daemon that never answers.
inline constexpr std::chrono::seconds kAvahiResolveBound{20};

// Resolves the result's service instance on its interface to an address and
// port, IPv4 first, then any protocol. Blocks the calling thread. Throws
// DNSServiceError when the daemon is unreachable or the instance is gone.
ResolvedEndpoint resolveWithAvahi(const BrowseResult& result);

// resolveWithAvahi as the service's EndpointResolver.
EndpointResolver makeAvahiEndpointResolver();

}  // namespace tessavox
