#pragma once
// Browsing from the command line: watch the network for a while (or until
// the wanted device shows up) and hand back what was seen.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/discovery/DiscoveredTessavoxDevice.hpp"

namespace tessavox::cli {

struct DiscoverySnapshot {
    // One entry per device (a device seen on several interfaces once), sorted by name.
    std::vector<DiscoveredTessavoxDevice> devices;
    // The sentence to show when browsing was blocked or could not reach the
    // system's DNS-SD service; empty while all is well.
    std::string warning;
    bool failed = false;  // the browser gave up for good
};

// Browses until `enough` holds for the current devices, `limit` has passed,
// the browser failed or `stop` became true.
DiscoverySnapshot discoverDevices(std::chrono::milliseconds limit,
                                  const std::function<bool(const std::vector<DiscoveredTessavoxDevice>&)>& enough,
                                  const std::atomic<bool>& stop);

// The device a user named: exact name or instance name first, then the same
// ignoring letter case. Nothing when none matches.
std::optional<DiscoveredTessavoxDevice> deviceNamed(const std::vector<DiscoveredTessavoxDevice>& devices,
                                                    const std::string& name);

// "--seconds N": whole or fractional seconds, from 0.1 to 3600.
std::chrono::milliseconds parseSeconds(const std::string& text);

}  // namespace tessavox::cli
