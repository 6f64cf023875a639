#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "MacCompanion/discovery/SystemDiscovery.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/DirectSend.hpp"
#include "MacCompanion/transfer/TransferErrorWording.hpp"
#include "SharedTransfer/Pairing.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/DeviceDiscovery.hpp"
#include "cli/PluginSelection.hpp"
#include "cli/ScanSession.hpp"
#include "cli/StopSignals.hpp"
#include "cli/TerminalText.hpp"

namespace tessavox::cli {

namespace {

constexpr const char* kSendHelp =
    "usage: tessavox send (--device NAME | --address HOST:PORT) --code NNNN\n"
    "                     [--seconds N] [--mac-root DIR] [--home DIR] [--json]\n"
    "                     (--all | PLUGIN...)\n"
    "\n"
    "Scans the Mac, picks the named compatible plug-ins (by display name, bundle\n"
    "name or bundle path) and sends them with their included folders to a device\n"
    "whose 'Get from Mac' screen shows the code. Exits 0 only when the device\n"
    "confirmed the transfer. Ctrl-C cancels.\n"
    "\n"
    "  --device NAME         the device as 'tessavox browse' lists it; waits up to\n"
    "                        N seconds (--seconds, default 10) for it to appear\n"
    "  --address HOST:PORT   a device on a network where discovery is blocked\n"
    "  --code NNNN           the 4-digit code the device shows\n"
    "  --seconds N           how long to look for --device (0.1 to 3600)\n"
    "  --all                 every compatible plug-in instead of named ones\n"
    "  --mac-root DIR        read the Mac's fixed folders (/Library, /Users/Shared) under DIR\n"
    "  --home DIR            the user's home folder\n"
    "  --json                print the result as one object: {\"state\", ...}\n";

constexpr std::chrono::milliseconds kDefaultDeviceWait{10000};

struct Address {
    std::string host;
    std::uint16_t port = 0;
};

Address parseAddress(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw UsageError{"The address must be HOST:PORT."};
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    try {
        std::size_t used = 0;
        const unsigned long port = std::stoul(text.substr(colon + 1), &used);
        if (used == text.size() - colon - 1 && port > 0 && port <= 65535) {
            return {host, static_cast<std::uint16_t>(port)};
        }
    } catch (const std::exception&) {
    }
    throw UsageError{"The address must end in a port from 1 to 65535."};
}

// Shows the send on a terminal as one progress line, elsewhere as a line per
// stage; remembers the last state for the result.
class SendReporter : public DirectSendObserver {
public:
    explicit SendReporter(bool quiet) : quiet_(quiet) {}

    void stateChanged(const TransferState& state) override {
        last_ = state;
        if (quiet_) {
            return;
        }
        if (const auto* s = state.as<TransferState::Sending>()) {
            char figures[64];
            std::snprintf(figures, sizeof figures, " %3.0f%%  %.1f MB/s  ", s->progress * 100,
                          s->mbPerSecond);
            line_.show(progressBar(s->progress / 0.98) + figures + terminalSafe(s->currentItem));
            return;
        }
        clearLine();
        // These texts name the device, as it announced itself.
        if (const auto* c = state.as<TransferState::Connecting>()) {
            std::cerr << terminalSafe(c->text) << '\n';
        } else if (const auto* f = state.as<TransferState::Finishing>()) {
            std::cerr << terminalSafe(f->text) << '\n';
        }
    }
    void helloReceived(const std::string&, const std::set<std::string>&, std::uint64_t) override {}
    void pinRejected() override {}
    void transferCompleted(const std::string&, const std::set<std::string>&) override {}

    void clearLine() { line_.clear(); }
    [[nodiscard]] const TransferState& last() const { return last_; }

private:
    bool quiet_;
    ProgressLine line_;
    TransferState last_;
};

// Says first that the device was not found, then why when browsing said so.
std::string deviceNotFoundMessage(const std::string& name, const DiscoverySnapshot& found) {
    std::string message = "No device named '" + name + "' is ready to receive on this network";
    if (!found.warning.empty() && found.devices.empty()) {
        return message + ". " + found.warning;
    }
    if (!found.devices.empty()) {
        message += " (found: ";
        for (std::size_t i = 0; i < found.devices.size(); ++i) {
            message += (i ? ", " : "") + found.devices[i].name;
        }
        message += ")";
    }
    return message + ".";
}

nlohmann::json stateJson(const TransferState& state) {
    if (const auto* c = state.as<TransferState::Completed>()) {
        return {{"state", "completed"},        {"deviceName", c->deviceName},
                {"requestedCount", c->requestedCount}, {"importedCount", c->importedCount},
                {"fileCount", c->fileCount},   {"warnings", c->warnings}};
    }
    if (const auto* f = state.as<TransferState::Failed>()) {
        return {{"state", "failed"}, {"message", f->message}};
    }
    return {{"state", std::string(state.caseName())}};
}

void printResult(const TransferState& state, bool json) {
    if (json) {
        printJson(stateJson(state));
        return;
    }
    // The device's name, its warnings and its failure texts are its own words.
    if (const auto* c = state.as<TransferState::Completed>()) {
        std::cout << "Sent " << c->importedCount << " of " << c->requestedCount
                  << (c->requestedCount == 1 ? " plug-in" : " plug-ins") << " to "
                  << terminalSafe(c->deviceName) << " (" << c->fileCount
                  << (c->fileCount == 1 ? " file" : " files") << " written).\n";
        for (const auto& w : c->warnings) {
            std::cout << "  warning: " << terminalSafe(w) << '\n';
        }
    } else if (const auto* f = state.as<TransferState::Failed>()) {
        std::cerr << "tessavox: " << terminalSafe(f->message) << '\n';
    } else {
        std::cerr << "tessavox: The transfer was cancelled.\n";
    }
}

}  // namespace

int runSend(const std::vector<std::string>& rawArgs) {
    ParsedArguments args = parseArguments(
        rawArgs, {"--address", "--device", "--seconds", "--code", "--mac-root", "--home"},
        {"--json", "--all"});
    if (args.has("--help")) {
        std::cout << kSendHelp;
        return kExitOK;
    }
    const auto addressText = args.value("--address");
    const auto deviceText = args.value("--device");
    if (addressText.has_value() == deviceText.has_value()) {
        throw UsageError{"send needs either --device NAME or --address HOST:PORT."};
    }
    const auto code = args.value("--code");
    if (!code) {
        throw UsageError{"send needs --code NNNN."};
    }
    checkPluginArguments("send", args);
    const std::string digits = TessavoxTransferProtocol::pinDigits(*code);
    if (digits.size() != 4) {
        throw UsageError{"The code must be exactly 4 digits."};
    }
    std::optional<Address> address;
    if (addressText) {
        address = parseAddress(*addressText);
    }
    const auto browseLimit =
        args.value("--seconds") ? parseSeconds(*args.value("--seconds")) : kDefaultDeviceWait;
    const bool json = args.has("--json");

    const HostEnvironment env = environmentFrom(args);
    Progress progress;
    const InstalledScanResult scan = scanLikeTheWindow(env, progress);
    std::vector<DiscoveredMacPlugin> plugins = selectPlugins(scan, args);

    // Before any thread starts, so that only the watcher takes Ctrl-C.
    StopSignals stopSignals;
    std::atomic<bool> cancelled{false};
    std::mutex sendMutex;
    DirectSend* activeSend = nullptr;
    stopSignals.watch([&] {
        cancelled = true;
        std::lock_guard lock(sendMutex);
        if (activeSend == nullptr) {
            return;
        }
        // Tells the device and lets it close first, so it sees a cancel.
        activeSend->cancel();
    });
    const auto finish = [&](const TransferState& state) {
        stopSignals.finish();
        const TransferState final = cancelled ? TransferState::idle() : state;
        printResult(final, json);
        return final.is<TransferState::Completed>() ? kExitOK : kExitFailure;
    };

    DiscoveredTessavoxDevice device;
    if (address) {
        // A device given by address is named by it in every message.
        device = DiscoveredTessavoxDevice::atAddress(address->host, address->port);
    } else {
        const DiscoverySnapshot found = discoverDevices(
            browseLimit, [&](const auto& devices) { return deviceNamed(devices, *deviceText).has_value(); },
            cancelled);
        auto named = deviceNamed(found.devices, *deviceText);
        if (!named) {
            return finish(TransferState::failed(deviceNotFoundMessage(*deviceText, found)));
        }
        device = std::move(*named);
    }

    SendReporter reporter(json);
    reporter.stateChanged(TransferState::connecting(TransferState::connectingText(device.name)));

    ResolvedEndpoint endpoint;
    if (device.fixedEndpoint) {
        endpoint = *device.fixedEndpoint;
    } else {
        try {
            endpoint = makeSystemEndpointResolver()(device.endpoint);
        } catch (...) {
            return finish(TransferState::failed(friendlyTransferError(std::current_exception(), device.name)));
        }
    }

    DirectSendRequest request;
    request.plugins = std::move(plugins);
    request.environment = env;
    request.host = endpoint.host;
    request.port = endpoint.port;
    request.deviceID = device.id;
    request.deviceName = device.name;
    request.macName = env.computerName.empty() ? "Your Mac" : env.computerName;
    request.digits = digits;

    DirectSend send(request, reporter);
    {
        std::lock_guard lock(sendMutex);
        activeSend = &send;
    }
    if (!cancelled) {
        send.run();
    }
    stopSignals.finish();
    reporter.clearLine();
    return finish(reporter.last());
}

}  // namespace tessavox::cli
