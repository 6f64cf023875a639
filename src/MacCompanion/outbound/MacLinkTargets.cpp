#include "MacCompanion/outbound/MacLinkTargets.hpp"

#include <unistd.h>

#include <array>

#include "SharedTransfer/PathRules.hpp"

namespace tessavox {

std::optional<std::string> readLinkTarget(const std::string& path) {
    // Link targets are bounded by PATH_MAX on both systems.
    std::array<char, 4097> buffer{};
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string macViewOfLinkTarget(const HostEnvironment& env, const std::string& raw) {
    if (raw.empty() || raw.front() != '/') {
        return raw;
    }
    const std::string standardized = TessavoxTransferProtocol::standardizedPath(raw);
    const std::string mac = env.macPathOf(standardized);
    return mac == standardized ? raw : mac;
}

}  // namespace tessavox
