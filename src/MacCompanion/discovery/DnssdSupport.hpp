#pragma once
// Small pieces shared by the dns_sd browser and resolver: ownership of an
// operation, the error numbers and their wording, TXT records, interfaces.
#include <dns_sd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "MacCompanion/platform/DNSServiceError.hpp"

namespace tessavox::dnssd {

// DNS-SD error numbers, the same on every system. Named here because older
// dns_sd.h headers (Avahi's compatibility one among them) lack the newer ones.
inline constexpr std::int32_t kErrUnknown = -65537;
inline constexpr std::int32_t kErrNoSuchName = -65538;
inline constexpr std::int32_t kErrNoMemory = -65539;
inline constexpr std::int32_t kErrBadParam = -65540;
inline constexpr std::int32_t kErrUnsupported = -65544;
inline constexpr std::int32_t kErrNameConflict = -65548;
inline constexpr std::int32_t kErrBadInterfaceIndex = -65552;
inline constexpr std::int32_t kErrRefused = -65553;
inline constexpr std::int32_t kErrServiceNotRunning = -65563;
inline constexpr std::int32_t kErrTimeout = -65568;
inline constexpr std::int32_t kErrPolicyDenied = kDNSServicePolicyDenied;

// Short text for a DNS-SD error number, for logs and inside sentences.
std::string errorText(std::int32_t code);

struct RefDeleter {
    void operator()(std::remove_pointer_t<DNSServiceRef>* ref) const {
        DNSServiceRefDeallocate(ref);
    }
};
// One dns_sd operation; deallocating it stops the operation.
using Ref = std::unique_ptr<std::remove_pointer_t<DNSServiceRef>, RefDeleter>;

// TXT record bytes as key -> value text. The first occurrence of a key wins; a
// key without "=" has an empty value.
std::map<std::string, std::string> txtMap(std::uint16_t length, const unsigned char* bytes);

// The interface's name, empty when the index names none (0 = any).
std::string interfaceName(std::uint32_t index);
// The interface's index, 0 (any) when the name is empty or unknown.
std::uint32_t interfaceIndex(const std::string& name);

}  // namespace tessavox::dnssd
