#include <atomic>
#include <iostream>

#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/DeviceDiscovery.hpp"
#include "cli/StopSignals.hpp"
#include "cli/TerminalText.hpp"

namespace tessavox::cli {
namespace {

constexpr const char* kBrowseHelp =
    "usage: tessavox browse [--seconds N] [--json]\n"
    "\n"
    "Lists the devices on the local network that are ready to receive (their\n"
    "'Get from Mac' screen is open), after watching for N seconds (default 3).\n"
    "Ctrl-C ends the watch early.\n";

constexpr std::chrono::milliseconds kDefaultBrowseTime{3000};

}  // namespace

int runBrowse(const std::vector<std::string>& rawArgs) {
    const ParsedArguments args = parseArguments(rawArgs, {"--seconds"}, {"--json"});
    if (args.has("--help")) {
        std::cout << kBrowseHelp;
        return kExitOK;
    }
    if (!args.positional.empty()) {
        throw UsageError{"browse takes no arguments besides its options."};
    }
    const auto limit = args.value("--seconds") ? parseSeconds(*args.value("--seconds")) : kDefaultBrowseTime;

    std::atomic<bool> stop{false};
    StopSignals stopSignals;
    stopSignals.watch([&] { stop = true; });
    const DiscoverySnapshot found = discoverDevices(limit, [](const auto&) { return false; }, stop);
    stopSignals.finish();

    if (!found.warning.empty()) {
        std::cerr << "tessavox: " << terminalSafe(found.warning) << '\n';
    }
    if (args.has("--json")) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& d : found.devices) {
            list.push_back({{"name", d.name},
                            {"model", d.model},
                            {"serviceName", d.id},
                            {"interface", d.endpoint.interfaceName}});
        }
        printJson(list);
    } else if (found.devices.empty()) {
        std::cout << "No device found. Open 'Get from Mac' on the iPad or iPhone and try again.\n";
    } else {
        // Names and models are what devices on the network announce.
        std::size_t width = 0;
        for (const auto& d : found.devices) {
            width = std::max(width, displayWidth(terminalSafe(d.name)));
        }
        for (const auto& d : found.devices) {
            const std::string name = terminalSafe(d.name);
            std::cout << name << std::string(width - displayWidth(name) + 2, ' ')
                      << terminalSafe(d.model) << '\n';
        }
    }
    return found.devices.empty() && !found.warning.empty() ? kExitFailure : kExitOK;
}

}  // namespace tessavox::cli
