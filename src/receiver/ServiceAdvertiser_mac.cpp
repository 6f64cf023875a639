#include "receiver/ServiceAdvertiser.hpp"

#include <utility>

#include "receiver/DnssdServiceAdvertiser.hpp"

namespace tessavox {

// On macOS the announcement goes through dns_sd, the system's own DNS-SD service.
struct ServiceAdvertiser::Impl {
    DnssdServiceAdvertiser dnssd;

    Impl(std::string name, std::string model, std::uint16_t port, StatusHandler onStatus)
        : dnssd(std::move(name), std::move(model), port, std::move(onStatus)) {}
};

ServiceAdvertiser::ServiceAdvertiser(std::string name, std::string model, std::uint16_t port,
                                     StatusHandler onStatus)
    : impl_(std::make_unique<Impl>(std::move(name), std::move(model), port, std::move(onStatus))) {}

ServiceAdvertiser::~ServiceAdvertiser() = default;

bool ServiceAdvertiser::available() const {
    return impl_->dnssd.available();
}

std::string ServiceAdvertiser::unavailableReason() const {
    return impl_->dnssd.unavailableReason();
}

std::string ServiceAdvertiser::publishedName() const {
    return impl_->dnssd.publishedName();
}

}  // namespace tessavox
