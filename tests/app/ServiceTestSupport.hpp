#pragma once
// Helpers shared by the transfer service tests: waiting on the event loop with
// a generous bound, and a browser the test scripts by hand.
#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MacCompanion/discovery/DeviceBrowser.hpp"
#include "support/EventLoopWaiting.hpp"

namespace tessavox::testing {

// What the test holds of the browser the service owns.
struct BrowserScript {
    DeviceBrowser::StateHandler onState;
    DeviceBrowser::ResultsHandler onResults;
    int starts = 0;
    int cancels = 0;
    bool throwOnStart = false;

    void deliver(std::vector<BrowseResult> results) const { onResults(std::move(results)); }
    void state(BrowserState s, std::optional<BrowseError> e = std::nullopt) const { onState(s, e); }
};

class ScriptedBrowser : public DeviceBrowser {
  public:
    explicit ScriptedBrowser(std::shared_ptr<BrowserScript> script) : script_(std::move(script)) {}
    void start(StateHandler onState, ResultsHandler onResults) override {
        ++script_->starts;
        if (script_->throwOnStart) {
            throw std::runtime_error("The DNS-SD daemon is not running.");
        }
        script_->onState = std::move(onState);
        script_->onResults = std::move(onResults);
    }
    void cancel() override { ++script_->cancels; }

  private:
    std::shared_ptr<BrowserScript> script_;
};

inline DeviceBrowserFactory scriptedFactory(const std::shared_ptr<BrowserScript>& script) {
    return [script] { return std::make_unique<ScriptedBrowser>(script); };
}

}  // namespace tessavox::testing
