#pragma once
// DeviceBrowser and EndpointResolver on the dns_sd API: the system's own
// DNS-SD service on macOS (mDNSResponder). On Linux the same code builds
// against Avahi's dns_sd compatibility library, for tests only.
//
// The browser owns one thread. It polls the sockets of its dns_sd operations
// and a wake-up pipe, and calls every DeviceBrowser callback, one at a time.
// Each new instance is resolved once on its interface to read its TXT record
// before it is reported. A daemon that is not running, or that goes away, is a
// state (waiting, and ready again once it answers), never a throw; a refusal of
// local network access is "waiting" with the DNS-SD error kept as it is.
#include <chrono>
#include <memory>

#include "MacCompanion/discovery/DeviceBrowser.hpp"

namespace tessavox {

class DnssdDeviceBrowser final : public DeviceBrowser {
  public:
    DnssdDeviceBrowser();
    ~DnssdDeviceBrowser() override;
    DnssdDeviceBrowser(const DnssdDeviceBrowser&) = delete;
    DnssdDeviceBrowser& operator=(const DnssdDeviceBrowser&) = delete;

    void start(StateHandler onState, ResultsHandler onResults) override;
    void cancel() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// How long resolving an instance and then its host's address may take in all.
// dns_sd never gives up on its own, so this bound is what makes a device that
// left the network an answer instead of a hang.
inline constexpr std::chrono::seconds kDnssdResolveBound{10};

// Resolves the result's service instance on its interface to its host and
// port, then the host to an address, IPv4 first (an IPv6 link-local address
// carries its interface as "%name"). Blocks the calling thread up to
// kDnssdResolveBound. Throws DNSServiceError when the service is unreachable,
// the instance is gone or the wait ran out.
ResolvedEndpoint resolveWithDnssd(const BrowseResult& result);

// resolveWithDnssd as the service's EndpointResolver.
EndpointResolver makeDnssdEndpointResolver();

}  // namespace tessavox
