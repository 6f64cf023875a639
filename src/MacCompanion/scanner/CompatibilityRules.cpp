#include "MacCompanion/scanner/CompatibilityRules.hpp"

#include <array>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/ExecutableInspection.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox::MacPluginScanner {
namespace {

// Files the protection runtime installs inside a wrapped bundle.
constexpr std::array<std::string_view, 3> kPaceMarkerPaths{
    "Contents/Resources/PACE", "Contents/Frameworks/PACEEdenExperience.framework",
    "Contents/MacOS/WrapPersist"};

// The runtime's names appear near the start of a wrapped executable (load
// commands, linked library names), so a bounded read finds them cheaply.
constexpr std::size_t kQuickScanBytes = 65536;
constexpr std::array<std::string_view, 4> kQuickScanMarkers{"PACEEden", "libpace", "iLok",
                                                            "com.paceap"};

}  // namespace

bool detectUADHardwareDSP(std::string_view baseName, std::string_view bundleID) {
    if (text::hasPrefix(baseName, "UAD ") || text::hasPrefix(baseName, "UAD-2 ")) {
        return true;
    }
    const auto identifier = text::lowercased(bundleID);
    if (!text::contains(identifier, "uaudio") && !text::contains(identifier, "universalaudio")) {
        return false;
    }
    // UADx plug-ins are the native versions that run without the hardware.
    const auto name = text::lowercased(baseName);
    if (text::hasPrefix(name, "uadx") || text::contains(identifier, "uadx")) {
        return false;
    }
    return text::hasPrefix(name, "uad");
}

ProtectionFinding detectILokOrPaceDRMQuick(const HostEnvironment& env,
                                           const std::filesystem::path& bundleURL,
                                           const std::filesystem::path& binaryURL, bool hasArm64) {
    const ProtectionFinding protectedFinding{true, std::string(kPaceReason)};
    for (const auto marker : kPaceMarkerPaths) {
        if (paths::existsNoFollow(bundleURL / marker)) {
            return protectedFinding;
        }
    }
    auto& cache = PaceScanCache::shared(env);
    if (cache.lookup(binaryURL) == true) {
        return protectedFinding;
    }
    // Latin-1 maps every byte to one character, and the markers are ASCII, so a
    // byte search is the same as searching the decoded text.
    if (const auto head = paths::readFilePrefix(binaryURL, kQuickScanBytes)) {
        for (const auto marker : kQuickScanMarkers) {
            if (text::contains(*head, marker)) {
                cache.store(binaryURL, true);
                return protectedFinding;
            }
        }
    }
    if (!hasArm64) {
        return {};
    }
    if (detectEncryptedArm64Code(binaryURL)) {
        cache.store(binaryURL, true);
        return {true, std::string(kPaceEncryptedReason)};
    }
    return {};
}

}  // namespace tessavox::MacPluginScanner
