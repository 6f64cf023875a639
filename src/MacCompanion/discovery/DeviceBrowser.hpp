#pragma once
// The seam between the transfer service and the system's DNS-SD service. One
// backend per system implements DeviceBrowser (Avahi client on Linux, dns_sd
// on macOS); the service only sees complete result sets and state changes.
//
// Threading: a backend calls its callbacks on its own thread, one at a time,
// never from inside start() or cancel(). After cancel() returns no callback is
// running or will run, so cancel() must not be called from a callback.
// Destroying a browser cancels it first.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessavox {

// Service type every backend browses for, in the default domain.
inline constexpr const char* kTessavoxServiceType = "_tessavox._tcp";

// One advertised service instance as seen on one interface. The same instance
// seen on two interfaces gives two results.
struct BrowseResult {
    std::string serviceName;  // the service instance name: identity of the device
    // TXT record as key -> value text; keys are case-sensitive. A result
    // without a TXT record has hasTXT false and an empty map.
    std::map<std::string, std::string> txt;
    bool hasTXT = false;
    std::string interfaceName;  // empty when the backend does not know it
    std::string domain;         // e.g. "local."

    bool operator==(const BrowseResult&) const = default;
};

enum class BrowserState { setup, ready, waiting, failed, cancelled };

// Why a browser is waiting or failed. posix: an errno value (EACCES, EPERM,
// ...). dnsService: a DNS-SD error number (kDNSServicePolicyDenied, ...), the
// same on every system. description is the backend's own text, for logs.
struct BrowseError {
    enum class Kind { posix, dnsService };
    Kind kind = Kind::posix;
    std::int32_t code = 0;
    std::string description;
};

class DeviceBrowser {
  public:
    using StateHandler = std::function<void(BrowserState, std::optional<BrowseError>)>;
    // Always receives the complete current set of results, never a delta.
    using ResultsHandler = std::function<void(std::vector<BrowseResult>)>;

    virtual ~DeviceBrowser() = default;
    // Starts browsing for kTessavoxServiceType. Called at most once per
    // browser. A backend that cannot reach its daemon reports
    // BrowserState::failed (or waiting) with an error instead of throwing.
    virtual void start(StateHandler onState, ResultsHandler onResults) = 0;
    // Stops browsing; idempotent. When it returns no callback is running or
    // will run.
    virtual void cancel() = 0;
};

// What a backend has handed on: the first set always, a later one only when it
// differs from the last, since every delivery makes the window re-render.
class BrowseResultsDelivery {
  public:
    [[nodiscard]] bool hasDelivered() const { return delivered_; }
    void deliver(std::vector<BrowseResult> current,
                 const DeviceBrowser::ResultsHandler& onResults) {
        if (delivered_ && current == last_) {
            return;
        }
        delivered_ = true;
        last_ = current;
        if (onResults) {
            onResults(std::move(current));
        }
    }

  private:
    bool delivered_ = false;
    std::vector<BrowseResult> last_;
};

// Makes a new, unstarted browser. Each browse session uses a fresh one.
using DeviceBrowserFactory = std::function<std::unique_ptr<DeviceBrowser>()>;

struct ResolvedEndpoint {
    std::string host;  // numeric address or host name to connect to
    std::uint16_t port = 0;
};

// Resolves a result to an address when a send connects (not at browse time,
// so a device that moved is found where it is now). Called off the main
// thread; may block; throws a DNSServiceError or std::system_error when the
// instance cannot be resolved.
using EndpointResolver = std::function<ResolvedEndpoint(const BrowseResult&)>;

}  // namespace tessavox
