#pragma once
// ServiceAdvertiser's announcement on the dns_sd API: the system's own DNS-SD
// service on macOS (mDNSResponder). On Linux the same code builds against
// Avahi's dns_sd compatibility library, for tests only.
//
// Same contract as ServiceAdvertiser: construction never fails because of the
// network (available() is false when the service cannot be reached), the
// announcement lasts as long as the object, and onStatus runs on the
// advertiser's own thread (a refusal or rename found while constructing is
// reported inside the constructor), never after the destructor has returned.
// Name collisions are settled by the service renaming the instance; the
// callback's registered name is reported as renamed, then published.
#include <cstdint>
#include <memory>
#include <string>

#include "receiver/ServiceAdvertiser.hpp"

namespace tessavox {

class DnssdServiceAdvertiser {
  public:
    using Status = ServiceAdvertiser::Status;
    using StatusHandler = ServiceAdvertiser::StatusHandler;

    DnssdServiceAdvertiser(std::string name, std::string model, std::uint16_t port,
                           StatusHandler onStatus = {});
    ~DnssdServiceAdvertiser();
    DnssdServiceAdvertiser(const DnssdServiceAdvertiser&) = delete;
    DnssdServiceAdvertiser& operator=(const DnssdServiceAdvertiser&) = delete;

    [[nodiscard]] bool available() const;
    [[nodiscard]] std::string unavailableReason() const;
    // The instance name in use now (the original or the service's new name).
    [[nodiscard]] std::string publishedName() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The name tried after `attempt` conflicts the service did not settle itself:
// "Name (2)", "Name (3)", ..., shortened at a character boundary to fit one
// DNS label (63 bytes).
std::string alternativeInstanceName(const std::string& name, int attempt);

}  // namespace tessavox
