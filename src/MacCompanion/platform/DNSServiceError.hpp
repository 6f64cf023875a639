#pragma once
// A failure reported by the system's DNS-SD service while browsing for or
// resolving a device. The code is the DNS-SD error number, which is the same
// on every system (-65570 is "policy denied": the system refused local network
// access to this program).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessavox {

inline constexpr std::int32_t kDNSServicePolicyDenied = -65570;
// The system's DNS-SD service (mDNSResponder, avahi-daemon) is not running.
inline constexpr std::int32_t kDNSServiceServiceNotRunning = -65563;

class DNSServiceError : public std::runtime_error {
  public:
    DNSServiceError(std::int32_t code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    [[nodiscard]] std::int32_t code() const { return code_; }

  private:
    std::int32_t code_;
};

}  // namespace tessavox
