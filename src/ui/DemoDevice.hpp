#pragma once
// The device of `tessavox-companion --demo`: a reference receiver on loopback
// named "Demo iPad", listed to the window directly (no DNS-SD needed), so a
// newcomer can try a real send on one machine.
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MacCompanion/discovery/DeviceBrowser.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "receiver/ServiceAdvertiser.hpp"

namespace tessavox::ui {

class DemoDevice {
  public:
    // Receives into `directory`. Throws with a sentence when it cannot listen.
    explicit DemoDevice(const std::filesystem::path& directory);
    ~DemoDevice();
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    [[nodiscard]] std::string code() const { return receiver_.code(); }
    [[nodiscard]] std::uint16_t port() const { return receiver_.port(); }

    // Announces the device over DNS-SD when a daemon answers, so the window
    // finds it the way it finds a real one; says whether it did.
    bool announce();

    // Once announced, the system's browser (which lists it among any real
    // devices); otherwise a browser that lists this device at once. The
    // resolver finds this device on loopback and leaves others to `system`.
    [[nodiscard]] DeviceBrowserFactory browserFactory(DeviceBrowserFactory system = {}) const;
    [[nodiscard]] EndpointResolver resolver(EndpointResolver system = {}) const;
    // A browser that lists the device at once, once for each of `interfaces`
    // (a machine on Wi-Fi and a cable sees one device on both).
    [[nodiscard]] static DeviceBrowserFactory listedOn(std::vector<std::string> interfaces);

    static constexpr const char* kName = "Demo iPad";
    static constexpr const char* kModel = "iPad Pro";

  private:
    ReferenceReceiver receiver_;
    std::thread serving_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
};

}  // namespace tessavox::ui
