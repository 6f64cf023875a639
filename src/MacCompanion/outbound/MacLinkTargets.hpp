#pragma once
// Reading the links met while copying a selection (direct send and package
// export), before their targets are rewritten for the device.
#include <optional>
#include <string>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

// The link's stored target; nothing when it cannot be read or is longer
// than a path may be (never a truncated target).
std::optional<std::string> readLinkTarget(const std::string& path);

// An absolute target inside a fake or mounted Mac layout names the Mac path
// below the system root; the rewrite rules only know Mac paths. Other targets
// are returned as they are.
std::string macViewOfLinkTarget(const HostEnvironment& env, const std::string& raw);

}  // namespace tessavox
