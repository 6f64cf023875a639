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

class ListedDeviceBrowser final : public DeviceBrowser {
  public:
    void start(StateHandler onState, ResultsHandler onResults) override {
        // Callbacks must not run inside start(); a short thread delivers them.
        thread_ = std::thread([onState = std::move(onState), onResults = std::move(onResults)] {
            if (onState) {
                onState(BrowserState::ready, std::nullopt);
            }
            BrowseResult result;
            result.serviceName = DemoDevice::kName;
            result.txt = {{"name", DemoDevice::kName}, {"model", DemoDevice::kModel}};
            result.hasTXT = true;
            result.interfaceName = "lo";
            result.domain = "local.";
            if (onResults) {
                onResults({result});
            }
        });
    }
    void cancel() override {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ~ListedDeviceBrowser() override { cancel(); }

  private:
    std::thread thread_;
};

}  // namespace

DemoDevice::DemoDevice(const std::filesystem::path& directory) : receiver_(demoOptions(directory)) {
    receiver_.onCodeChanged = [](const std::string& code) {
        std::printf("Demo iPad shows a new code: %s\n", code.c_str());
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
    receiver_.stop();
    if (serving_.joinable()) {
        serving_.join();
    }
}

DeviceBrowserFactory DemoDevice::browserFactory() const {
    return [] { return std::make_unique<ListedDeviceBrowser>(); };
}

EndpointResolver DemoDevice::resolver() const {
    const auto port = receiver_.port();
    return [port](const BrowseResult&) { return ResolvedEndpoint{"127.0.0.1", port}; };
}

}  // namespace tessavox::ui
