#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/DirectSend.hpp"
#include "SharedTransfer/Pairing.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginSelection.hpp"
#include "cli/ScanSession.hpp"
#include "cli/StopSignals.hpp"

namespace tessavox::cli {

namespace {

constexpr const char* kSendHelp =
    "usage: tessavox send --address HOST:PORT --code NNNN [--mac-root DIR] [--home DIR] [--json]\n"
    "                     PLUGIN...\n"
    "\n"
    "Scans the Mac, picks the named compatible plug-ins (by display name, bundle\n"
    "name or bundle path) and sends them with their included folders to a device\n"
    "whose 'Get from Mac' screen shows the code. Exits 0 only when the device\n"
    "confirmed the transfer. Ctrl-C cancels.\n";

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
    explicit SendReporter(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) {}

    void stateChanged(const TransferState& state) override {
        last_ = state;
        if (quiet_) {
            return;
        }
        if (const auto* s = state.as<TransferState::Sending>()) {
            if (terminal_) {
                constexpr int kWidth = 24;
                const int filled = static_cast<int>(s->progress / 0.98 * kWidth);
                std::string bar(static_cast<std::size_t>(std::clamp(filled, 0, kWidth)), '#');
                bar.resize(kWidth, '-');
                std::fprintf(stderr, "\r\033[K[%s] %3.0f%%  %.1f MB/s  %s", bar.c_str(),
                             s->progress * 100, s->mbPerSecond, s->currentItem.c_str());
                std::fflush(stderr);
            }
            return;
        }
        clearLine();
        if (const auto* c = state.as<TransferState::Connecting>()) {
            std::cerr << c->text << '\n';
        } else if (const auto* f = state.as<TransferState::Finishing>()) {
            std::cerr << f->text << '\n';
        }
    }
    void helloReceived(const std::string&, const std::set<std::string>&, std::uint64_t) override {}
    void pinRejected() override {}
    void transferCompleted(const std::string&, const std::set<std::string>&) override {}

    void clearLine() {
        if (terminal_ && !quiet_) {
            std::fputs("\r\033[K", stderr);
        }
    }
    [[nodiscard]] const TransferState& last() const { return last_; }

private:
    bool quiet_;
    bool terminal_;
    TransferState last_;
};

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
    if (const auto* c = state.as<TransferState::Completed>()) {
        std::cout << "Sent " << c->importedCount << " of " << c->requestedCount
                  << (c->requestedCount == 1 ? " plug-in" : " plug-ins") << " to " << c->deviceName
                  << " (" << c->fileCount << (c->fileCount == 1 ? " file" : " files") << " written).\n";
        for (const auto& w : c->warnings) {
            std::cout << "  warning: " << w << '\n';
        }
    } else if (const auto* f = state.as<TransferState::Failed>()) {
        std::cerr << "tessavox: " << f->message << '\n';
    } else {
        std::cerr << "tessavox: The transfer was cancelled.\n";
    }
}

}  // namespace

int runSend(const std::vector<std::string>& rawArgs) {
    ParsedArguments args =
        parseArguments(rawArgs, {"--address", "--code", "--mac-root", "--home"}, {"--json"});
    if (args.has("--help")) {
        std::cout << kSendHelp;
        return kExitOK;
    }
    const auto addressText = args.value("--address");
    if (!addressText) {
        throw UsageError{"send needs --address HOST:PORT."};
    }
    const auto code = args.value("--code");
    if (!code) {
        throw UsageError{"send needs --code NNNN."};
    }
    if (args.positional.empty()) {
        throw UsageError{"send needs at least one plug-in."};
    }
    const Address address = parseAddress(*addressText);
    // A device given by address is named by it in every message.
    const std::string deviceName = address.host + ":" + std::to_string(address.port);
    const bool json = args.has("--json");

    const std::string digits = TessavoxTransferProtocol::pinDigits(*code);
    if (text::toUtf32(digits).size() != 4) {
        printResult(TransferState::failed("Please enter the 4-digit code shown on your iPad."), json);
        return kExitFailure;
    }

    const HostEnvironment env = environmentFrom(args);
    Progress progress;
    const InstalledScanResult scan = scanLikeTheWindow(env, progress);
    std::vector<DiscoveredMacPlugin> plugins = selectPlugins(scan, args.positional);

    StopSignals stopSignals;

    DirectSendRequest request;
    request.plugins = std::move(plugins);
    request.environment = env;
    request.host = address.host;
    request.port = address.port;
    request.deviceID = deviceName;
    request.deviceName = deviceName;
    request.macName = env.computerName.empty() ? "Your Mac" : env.computerName;
    request.digits = digits;

    SendReporter reporter(json);
    DirectSend send(request, reporter);
    std::atomic<bool> cancelled{false};
    stopSignals.watch([&] {
        cancelled = true;
        // Tell the device first while the connection is still usable.
        if (auto channel = send.channel()) {
            try {
                channel->sendFrame(TessavoxTransferProtocol::FrameType::cancel, {});
            } catch (const std::exception&) {
            }
        }
        send.cancel();
    });

    reporter.stateChanged(TransferState::connecting(TransferState::connectingText(deviceName)));
    send.run();
    stopSignals.finish();
    reporter.clearLine();

    const TransferState final = cancelled ? TransferState::idle() : reporter.last();
    printResult(final, json);
    return final.is<TransferState::Completed>() ? kExitOK : kExitFailure;
}

}  // namespace tessavox::cli
