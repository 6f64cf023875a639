#pragma once
// The quick checks run for every bundle during inspection: Universal Audio DSP
// hardware, and markers of the PACE / iLok runtime.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/scanner/ExecutableInspection.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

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

// The head of the executable the quick test searches.
inline constexpr std::size_t kQuickScanBytes = 65536;

// What an inspection already knows about the bundle, so that the quick test
// opens and asks nothing twice.
struct KnownBundleFiles {
    // Whether something exists at a path relative to the bundle (a dangling
    // link counts), like lstat.
    std::function<bool(std::string_view relativePath)> exists;
    // The executable, opened with at least kQuickScanBytes of head.
    const ExecutableFile* executable = nullptr;
    // Its size and modification time when already read (links followed).
    std::optional<PaceScanCache::Stamp> executableStamp;
    // The protection cache's word that the executable itself is clean.
    bool executableKnownClean = false;
    // Set when the executable itself was examined: whether it was clean.
    std::optional<bool>* examinedClean = nullptr;
};

// Uses the protection-scan cache of `env` (PaceScanCache::shared(env)).
ProtectionFinding detectILokOrPaceDRMQuick(const HostEnvironment& env,
                                           const std::filesystem::path& bundleURL,
                                           const std::filesystem::path& binaryURL, bool hasArm64);
ProtectionFinding detectILokOrPaceDRMQuick(const HostEnvironment& env,
                                           const std::filesystem::path& binaryURL, bool hasArm64,
                                           const KnownBundleFiles& known);

}  // namespace MacPluginScanner
}  // namespace tessavox
