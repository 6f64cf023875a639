// resolveWithDnssd: service instance -> host target and port -> address.
//
// The address comes from A and AAAA queries for the host target on the
// instance's interface, not from DNSServiceGetAddrInfo or getaddrinfo: Avahi's
// dns_sd compatibility library has no DNSServiceGetAddrInfo, and getaddrinfo
// only finds ".local" names where the system resolver is set up for them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "MacCompanion/discovery/DnssdDeviceBrowser.hpp"
#include "MacCompanion/discovery/DnssdSupport.hpp"
#include "MacCompanion/platform/DNSServiceError.hpp"

namespace tessavox {

namespace {

using Clock = std::chrono::steady_clock;

// How long an IPv6 answer waits for an IPv4 one. IPv4 needs no interface
// scope and is what a device on Wi-Fi reliably answers on.
constexpr auto kIPv4Preference = std::chrono::milliseconds(500);

// Never returns, which lets resolveWithDnssd end on a call to it without a return value. The code
// travels in the exception as well as in the text.
[[noreturn]] void throwNotFound(const BrowseResult& result, std::int32_t code) {
    throw DNSServiceError(code, "The device \"" + result.serviceName +
                                    "\" could not be found on the network (" +
                                    dnssd::errorText(code) + ").");
}

// Lets the operations answer until done() holds or the deadline passes.
// Returns the first error of the library, kErrTimeout, or 0 once done.
template <class Done>
std::int32_t waitFor(const std::vector<DNSServiceRef>& operations, Clock::time_point deadline,
                     Done done) {
    // Built once and matched to operations by index, so each operation must stay alive until the
    // wait ends.
    std::vector<pollfd> watched;
    for (DNSServiceRef raw : operations) {
        watched.push_back({DNSServiceRefSockFD(raw), POLLIN, 0});
    }
    // The condition is tested before the deadline, so an answer read in the last round still
    // counts as done rather than as a timeout.
    while (!done()) {
        // Rounded up: with 0.4 ms left poll sleeps 1 ms, where rounding down would report a
        // timeout early. The cap of 60,000 below keeps the value within poll's int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return dnssd::kErrTimeout;
        }
        const int ready = ::poll(watched.data(), watched.size(),
                                 static_cast<int>(std::min<long long>(left.count(), 60'000)));
        // An interrupted poll is not an error; the loop goes round and works out the remaining
        // time afresh, so signals cannot extend the deadline.
        if (ready < 0 && errno != EINTR) {
            return dnssd::kErrUnknown;
        }
        // After a timeout or an interruption ready is not positive and the loop body is skipped,
        // as revents then holds nothing to act on.
        for (std::size_t i = 0; ready > 0 && i < watched.size(); ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            // This call runs the reply callbacks on the waiting thread, so the answer structs they
            // fill need no lock, and done() sees the change on the next pass.
            if (const auto error = DNSServiceProcessResult(operations[i]);
                error != kDNSServiceErr_NoError) {
                return error;
            }
        }
    }
    return 0;
}

// What the resolve callback leaves for resolveWithDnssd. A failure also sets answered, so the wait
// ends at once and the caller must check error before using the other fields.
struct ServiceAnswer {
    bool answered = false;
    std::int32_t error = 0;
    std::string hostTarget;
    std::uint16_t port = 0;
    std::uint32_t interface = 0;

    static void reply(DNSServiceRef /*ref*/, DNSServiceFlags /*flags*/, std::uint32_t interface,
                      DNSServiceErrorType error, const char* /*fullName*/, const char* hostTarget,
                      std::uint16_t port, std::uint16_t /*txtLength*/, const unsigned char* /*txt*/,
                      void* context) {
        auto* self = static_cast<ServiceAnswer*>(context);
        // The first reply wins; a later one cannot change the host or port halfway through.
        if (self->answered) {
            return;
        }
        self->answered = true;
        self->error = error;
        if (error == kDNSServiceErr_NoError && hostTarget == nullptr) {
            self->error = dnssd::kErrUnknown;
        }
        if (self->error == kDNSServiceErr_NoError) {
            self->hostTarget = hostTarget;
            // dns_sd hands the port over in network byte order. Port 8080 is 0x1F90; a
            // little-endian machine would read it as 0x901F, or 36895, without the swap.
            self->port = ntohs(port);
            // Kept from the reply so that the address queries ask on the interface where the
            // instance answered.
            self->interface = interface;
        }
    }
};

// Shared by the A and AAAA queries: one callback serves both and tells them apart by record type.
// The first address of each family is kept and later ones are ignored.
struct AddressAnswer {
    std::string ipv4;
    std::string ipv6;
    std::int32_t error = 0;

    static void reply(DNSServiceRef /*ref*/, DNSServiceFlags flags, std::uint32_t interface,
                      DNSServiceErrorType error, const char* /*fullName*/, std::uint16_t type,
                      std::uint16_t /*recordClass*/, std::uint16_t length, const void* data,
                      std::uint32_t /*ttl*/, void* context) {
        auto* self = static_cast<AddressAnswer*>(context);
        if (error != kDNSServiceErr_NoError) {
            // Keeps the first error, which is the one reported if no address is found.
            if (self->error == 0) {
                self->error = error;
            }
            return;
        }
        // Without the Add flag the reply withdraws a record, so its data is not an address to
        // connect to.
        if ((flags & kDNSServiceFlagsAdd) == 0 || data == nullptr) {
            return;
        }
        std::array<char, INET6_ADDRSTRLEN> text{};
        // The length check makes sure inet_ntop reads no further than the record's data: 4 bytes
        // here, 16 for AAAA.
        if (type == kDNSServiceType_A && length == 4 && self->ipv4.empty()) {
            if (::inet_ntop(AF_INET, data, text.data(), text.size()) != nullptr) {
                self->ipv4 = text.data();
            }
        } else if (type == kDNSServiceType_AAAA && length == 16 && self->ipv6.empty()) {
            if (::inet_ntop(AF_INET6, data, text.data(), text.size()) != nullptr) {
                self->ipv6 = text.data();
                // A link-local address (fe80::/10) is only usable with its interface.
                const auto* bytes = static_cast<const unsigned char*>(data);
                const std::string name = dnssd::interfaceName(interface);
                // The top ten bits decide: fe80 to febf match, since 0xbf & 0xc0 is 0x80, while
                // fec0 does not. If the interface name is unknown, the address stays without a
                // suffix.
                if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80 && !name.empty()) {
                    self->ipv6 += "%" + name;
                }
            }
        }
    }
};

// Starts one query without waiting for it. The library keeps a pointer to answer, so answer must
// outlive the returned Ref.
dnssd::Ref queryAddress(const BrowseResult& result, const ServiceAnswer& service,
                        std::uint16_t type, AddressAnswer& answer) {
    DNSServiceRef raw = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&raw, 0, service.interface, service.hostTarget.c_str(), type,
                              kDNSServiceClass_IN, &AddressAnswer::reply, &answer);
    if (error != kDNSServiceErr_NoError) {
        throwNotFound(result, error);
    }
    return dnssd::Ref(raw);
}

}  // namespace

// Works in two steps, instance to host and port, then host to address. Both share one deadline: if
// the first takes 4 of the 10 seconds, 6 are left for the second.
ResolvedEndpoint resolveWithDnssd(const BrowseResult& result) {
    const auto deadline = Clock::now() + kDnssdResolveBound;
    const std::string domain = result.domain.empty() ? "local." : result.domain;

    // Declared outside the block because the address queries still need it after the resolve
    // operation has been released.
    ServiceAnswer service;
    {
        DNSServiceRef raw = nullptr;
        // No flags: Avahi's compatibility library refuses every one.
        const DNSServiceErrorType error = DNSServiceResolve(
            &raw, 0, dnssd::interfaceIndex(result.interfaceName), result.serviceName.c_str(),
            kTessavoxServiceType, domain.c_str(), &ServiceAnswer::reply, &service);
        if (error != kDNSServiceErr_NoError) {
            throwNotFound(result, error);
        }
        const dnssd::Ref resolve(raw);
        if (const auto waited = waitFor({raw}, deadline, [&] { return service.answered; });
            waited != 0) {
            throwNotFound(result, waited);
        }
        if (service.error != 0) {
            throwNotFound(result, service.error);
        }
    }

    // Declared before the two Refs, so it is destroyed after them and no query is left pointing at
    // a dead object.
    AddressAnswer address;
    // Both queries start before either is waited for, so they run side by side within the same
    // remaining time.
    const dnssd::Ref ipv4 = queryAddress(result, service, kDNSServiceType_A, address);
    const dnssd::Ref ipv6 = queryAddress(result, service, kDNSServiceType_AAAA, address);
    const std::vector<DNSServiceRef> both{ipv4.get(), ipv6.get()};
    const std::int32_t waited = waitFor(both, deadline, [&] {
        return !address.ipv4.empty() || !address.ipv6.empty() || address.error != 0;
    });
    if (address.ipv4.empty() && !address.ipv6.empty()) {
        // The result is ignored on purpose: if no IPv4 address comes, the IPv6 one is used. The
        // extra wait never passes the overall deadline, so an IPv6 answer at 9.8 seconds leaves
        // 200 ms, not 500.
        waitFor(both, std::min(deadline, Clock::now() + kIPv4Preference),
                [&] { return !address.ipv4.empty(); });
    }
    if (!address.ipv4.empty()) {
        return {address.ipv4, service.port};
    }
    if (!address.ipv6.empty()) {
        return {address.ipv6, service.port};
    }
    // The most specific reason comes first: an error from a query reply, then the outcome of the
    // wait, such as a timeout, then the unknown error.
    throwNotFound(result,
                  address.error != 0 ? address.error : (waited != 0 ? waited : dnssd::kErrUnknown));
}

EndpointResolver makeDnssdEndpointResolver() {
    return [](const BrowseResult& result) { return resolveWithDnssd(result); };
}

}  // namespace tessavox
