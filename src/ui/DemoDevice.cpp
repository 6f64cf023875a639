#include "ui/DemoDevice.hpp"

#include <cstdio>

namespace tessavox::ui {
namespace {

ReceiverOptions demoOptions(const std::filesystem::path& directory) {
    ReceiverOptions options;
    options.directory = directory;
    options.bindAddress = "127.0.0.1";
    options.name = DemoDevice::kName;
    options.model = DemoDevice::kModel;
    return options;
}

// Reports a fixed result list once, with one entry per interface name. The entries differ only in
// interfaceName, so two interfaces show the same device found twice.
class ListedDeviceBrowser final : public DeviceBrowser {
  public:
    explicit ListedDeviceBrowser(std::vector<std::string> interfaces) : interfaces_(std::move(interfaces)) {}
    void start(StateHandler onState, ResultsHandler onResults) override {
        // Callbacks must not run inside start(); a short thread delivers them.
        thread_ = std::thread([this, onState = std::move(onState), onResults = std::move(onResults)] {
            if (onState) {
                onState(BrowserState::ready, std::nullopt);
            }
            std::vector<BrowseResult> results;
            for (const auto& interface : interfaces_) {
                BrowseResult result;
                result.serviceName = DemoDevice::kName;
                result.txt = {{"name", DemoDevice::kName}, {"model", DemoDevice::kModel}};
                result.hasTXT = true;
                result.interfaceName = interface;
                result.domain = "local.";
                results.push_back(std::move(result));
            }
            if (onResults) {
                onResults(results);
            }
        });
    }
    // Waits for the pending callbacks instead of interrupting them, so none arrives after it
    // returns. It must not be called from within those callbacks, as a thread cannot join itself.
    // Repeated calls do nothing.
    void cancel() override {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ~ListedDeviceBrowser() override { cancel(); }

  private:
    const std::vector<std::string> interfaces_;
    std::thread thread_;
};

}  // namespace

DemoDevice::DemoDevice(const std::filesystem::path& directory) : receiver_(demoOptions(directory)) {
    // Set before the serving thread starts, so the handler is in place when serving begins.
    receiver_.onCodeChanged = [](const std::string& code) {
        std::printf("Demo iPad shows a new code: %s\n", code.c_str());
        // Flushed so the line appears at once even when stdout is a pipe or file.
        std::fflush(stdout);
    };
    serving_ = std::thread([this] {
        try {
            receiver_.serve([](const ReceivedTransfer& transfer) {
                std::printf("Demo iPad received %zu plug-in(s), %lld files.\n", transfer.importedNames.size(),
                            static_cast<long long>(transfer.filesWritten));
                std::fflush(stdout);
            });
        } catch (...) {
            // stop() ends serving by throwing; nothing else to report here.
        }
    });
}

DemoDevice::~DemoDevice() {
    // Stopping comes first because it is what makes serve() end; join() would otherwise keep
    // waiting. The join is needed since destroying a joinable thread terminates the program.
    receiver_.stop();
    if (serving_.joinable()) {
        serving_.join();
    }
}

bool DemoDevice::announce() {
    auto advertiser = std::make_shared<ServiceAdvertiser>(kName, kModel, receiver_.port());
    // advertiser_ is stored only on success, so a null pointer later tells the factories to use
    // the scripted list.
    if (!advertiser->available()) {
        return false;
    }
    advertiser_ = std::move(advertiser);
    return true;
}

DeviceBrowserFactory DemoDevice::browserFactory(DeviceBrowserFactory system) const {
    if (advertiser_ && system) {
        return system;
    }
    return listedOn({"lo"});
}

DeviceBrowserFactory DemoDevice::listedOn(std::vector<std::string> interfaces) {
    // The list is held by the returned factory, which can be called repeatedly and makes a new
    // browser each time.
    return [interfaces = std::move(interfaces)] { return std::make_unique<ListedDeviceBrowser>(interfaces); };
}

EndpointResolver DemoDevice::resolver(EndpointResolver system) const {
    const auto port = receiver_.port();
    if (!advertiser_ || !system) {
        // Without system discovery every result is the demo device, so the argument is ignored.
        return [port](const BrowseResult&) { return ResolvedEndpoint{"127.0.0.1", port}; };
    }
    // The announcement carries the machine's network addresses, but the demo
    // receiver listens on loopback only. Matched by the name in use now, which
    // a collision may have changed.
    return [port, advertiser = advertiser_, system = std::move(system)](const BrowseResult& found) {
        if (found.serviceName == advertiser->publishedName()) {
            return ResolvedEndpoint{"127.0.0.1", port};
        }
        return system(found);
    };
}

}  // namespace tessavox::ui
