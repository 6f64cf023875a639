#pragma once
// Announces a receiver on the local network over DNS-SD: service type
// "_tessavox._tcp" in the default domain, TXT name=... and model=..., on the
// receiver's port. The announcement lasts as long as the object: the
// destructor withdraws it. On Linux this goes through the system's
// avahi-daemon.
//
// Construction never fails because of the network: when no DNS-SD daemon is
// reachable, available() is false, unavailableReason() says why, and the
// caller goes on without advertising. Name collisions are settled by taking
// the daemon's alternative name ("Name #2"); onStatus hears about it.
//
// Threading: onStatus runs on the advertiser's own thread (a refusal found
// while constructing is reported inside the constructor), never after the
// destructor has returned; it must not destroy the advertiser.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessavox {

class ServiceAdvertiser {
  public:
    enum class Status {
        published,  // the daemon confirmed the announcement under publishedName
        renamed,    // a collision: about to announce under a new name
        failed,     // the daemon refused or went away; detail says why
    };
    using StatusHandler = std::function<void(Status, const std::string& detail)>;

    ServiceAdvertiser(std::string name, std::string model, std::uint16_t port, StatusHandler onStatus = {});
    ~ServiceAdvertiser();
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    [[nodiscard]] bool available() const;
    [[nodiscard]] std::string unavailableReason() const;
    // The instance name in use now (the original or the alternative after a collision).
    [[nodiscard]] std::string publishedName() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessavox
