#pragma once
// The device of `tessavox-companion --demo`: a reference receiver on loopback
// named "Demo iPad", listed to the window directly (no DNS-SD needed), so a
// newcomer can try a real send on one machine.
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <thread>

#include "MacCompanion/transfer/DeviceBrowser.hpp"
#include "receiver/ReferenceReceiver.hpp"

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

    // A browser that lists this device at once, and a resolver that finds it
    // on loopback.
    [[nodiscard]] DeviceBrowserFactory browserFactory() const;
    [[nodiscard]] EndpointResolver resolver() const;

    static constexpr const char* kName = "Demo iPad";
    static constexpr const char* kModel = "iPad Pro";

  private:
    ReferenceReceiver receiver_;
    std::thread serving_;
};

}  // namespace tessavox::ui
