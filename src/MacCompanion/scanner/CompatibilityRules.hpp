#pragma once
// The quick checks run for every bundle during inspection: Universal Audio DSP
// hardware, and markers of the PACE / iLok runtime.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

inline constexpr std::string_view kIntelOnlyReason =
    "Older Intel-only Mac plug-in \u2014 needs an Apple Silicon update from its maker.";
inline constexpr std::string_view kUADReason =
    "Needs Universal Audio (UAD-2) hardware DSP, which can't run on iPad or iPhone.";
inline constexpr std::string_view kPaceReason =
    "Uses PACE / iLok copy protection, which can't run on iPad or iPhone.";
inline constexpr std::string_view kPaceEncryptedReason =
    "Uses PACE / iLok encrypted copy protection, which can't run on iPad or iPhone.";

struct ProtectionFinding {
    bool detected = false;
    std::optional<std::string> reason;

    bool operator==(const ProtectionFinding&) const = default;
};

namespace MacPluginScanner {

bool detectUADHardwareDSP(std::string_view baseName, std::string_view bundleID);

// Uses the protection-scan cache of `env` (PaceScanCache::shared(env)).
ProtectionFinding detectILokOrPaceDRMQuick(const HostEnvironment& env,
                                           const std::filesystem::path& bundleURL,
                                           const std::filesystem::path& binaryURL, bool hasArm64);

}  // namespace MacPluginScanner
}  // namespace tessavox
