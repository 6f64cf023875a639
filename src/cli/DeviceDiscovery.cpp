#include "cli/DeviceDiscovery.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "MacCompanion/discovery/LocalNetworkWarning.hpp"
#include "MacCompanion/discovery/SystemDiscovery.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "cli/CommandLine.hpp"

namespace tessavox::cli {
namespace {

std::vector<DiscoveredTessavoxDevice> oncePerDevice(const std::vector<BrowseResult>& results) {
    std::vector<DiscoveredTessavoxDevice> devices;
    std::set<std::string> seen;
    for (auto& d : devicesFromResults(results)) {
        if (seen.insert(d.id).second) {
            devices.push_back(std::move(d));
        }
    }
    return devices;
}

}  // namespace

DiscoverySnapshot discoverDevices(std::chrono::milliseconds limit,
                                  const std::function<bool(const std::vector<DiscoveredTessavoxDevice>&)>& enough,
                                  const std::atomic<bool>& stop) {
    std::mutex mutex;
    std::condition_variable changed;
    DiscoverySnapshot snapshot;

    auto browser = makeSystemDeviceBrowser();
    browser->start(
        [&](BrowserState state, std::optional<BrowseError> error) {
            std::lock_guard lock(mutex);
            if (state == BrowserState::ready) {
                snapshot.warning.clear();
            } else if (state == BrowserState::waiting || state == BrowserState::failed) {
                snapshot.warning = error ? friendlyLocalNetworkWarning(*error) : localNetworkWaitingWarning();
                snapshot.failed = state == BrowserState::failed;
            }
            changed.notify_all();
        },
        [&](std::vector<BrowseResult> results) {
            auto devices = oncePerDevice(results);
            std::lock_guard lock(mutex);
            snapshot.devices = std::move(devices);
            changed.notify_all();
        });

    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::unique_lock lock(mutex);
        // Woken by the browser; the short period only notices `stop`.
        while (!snapshot.failed && !stop.load() && !enough(snapshot.devices) &&
               std::chrono::steady_clock::now() < deadline) {
            changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(100)));
        }
    }
    browser->cancel();
    std::lock_guard lock(mutex);
    return snapshot;
}

std::optional<DiscoveredTessavoxDevice> deviceNamed(const std::vector<DiscoveredTessavoxDevice>& devices,
                                                    const std::string& name) {
    for (const auto& d : devices) {
        if (d.name == name || d.id == name) {
            return d;
        }
    }
    const std::string wanted = text::lowercased(name);
    for (const auto& d : devices) {
        if (text::lowercased(d.name) == wanted || text::lowercased(d.id) == wanted) {
            return d;
        }
    }
    return std::nullopt;
}

std::chrono::milliseconds parseSeconds(const std::string& text) {
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text, &used);
        if (used == text.size() && seconds >= 0.1 && seconds <= 3600) {
            return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        }
    } catch (const std::exception&) {
    }
    throw UsageError{"--seconds must be a number from 0.1 to 3600."};
}

}  // namespace tessavox::cli
