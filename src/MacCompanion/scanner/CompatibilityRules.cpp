/*
 * Decides whether a plug-in depends on DSP hardware or on copy protection, using names, marker
 * files and the contents of the executable. The protection test goes from cheap to costly: marker
 * paths, then the shared cache, then the file's bytes, and the first positive ends it. Positives
 * found in the bytes are stored under the file's stamp, while examinedClean hands either verdict
 * back to the caller.
 */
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
// commands, linked library names), so a bounded read (kQuickScanBytes) finds
// them cheaply.
constexpr std::array<std::string_view, 4> kQuickScanMarkers{"PACEEden", "libpace", "iLok",
                                                            "com.paceap"};

}  // namespace

// "UAD Foo" matches on the name alone, in exactly this case and with the space, so "UADx Foo" does
// not. Any other name needs the vendor in the identifier as well: "uadfoo" with "com.uaudio.foo"
// matches, "Foo" with the same identifier does not.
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

// For callers without a walk or a known stamp: marker paths are checked on disk, and the other
// overload opens the executable itself.
ProtectionFinding detectILokOrPaceDRMQuick(const HostEnvironment& env,
                                           const std::filesystem::path& bundleURL,
                                           const std::filesystem::path& binaryURL, bool hasArm64) {
    KnownBundleFiles known;
    known.exists = [&](std::string_view relative) {
        return paths::existsNoFollow(bundleURL / relative);
    };
    return detectILokOrPaceDRMQuick(env, binaryURL, hasArm64, known);
}

ProtectionFinding detectILokOrPaceDRMQuick(const HostEnvironment& env,
                                           const std::filesystem::path& binaryURL, bool hasArm64,
                                           const KnownBundleFiles& known) {
    const ProtectionFinding protectedFinding{true, std::string(kPaceReason)};
    for (const auto marker : kPaceMarkerPaths) {
        if (known.exists(marker)) {
            return protectedFinding;
        }
    }
    std::optional<ExecutableFile> opened;
    const ExecutableFile* executable = known.executable;
    // Opens the file at most once and only when needed; an ExecutableFile passed in by the caller
    // is used instead.
    const auto open = [&] {
        if (executable == nullptr) {
            executable = &opened.emplace(binaryURL, kQuickScanBytes);
        }
    };
    std::optional<PaceScanCache::Stamp> stamp = known.executableStamp;
    if (!stamp) {
        open();
        if (const auto status = executable->status()) {
            stamp = PaceScanCache::stampOf(*status);
        }
    }
    auto& cache = PaceScanCache::shared(env);
    // Only a stored positive ends the test; a missing entry or a stored negative goes on.
    if (stamp && cache.lookup(binaryURL, *stamp) == true) {
        return protectedFinding;
    }
    // Comes after the lookup, so a positive stored in the cache outranks the caller's earlier
    // quick verdict.
    if (known.executableKnownClean) {
        return {};
    }
    open();
    const auto examined = [&](bool clean) {
        if (known.examinedClean != nullptr) {
            *known.examinedClean = clean;
        }
    };
    // Latin-1 maps every byte to one character, and the markers are ASCII, so a
    // byte search is the same as searching the decoded text.
    if (const auto head = executable->head()) {
        const std::string_view searched = head->substr(0, kQuickScanBytes);
        for (const auto marker : kQuickScanMarkers) {
            if (searched.find(marker) != std::string_view::npos) {
                if (stamp) {
                    cache.store(binaryURL, *stamp, true);
                }
                examined(false);
                return protectedFinding;
            }
        }
    } else {
        return {};  // unreadable: nothing to remember either
    }
    // The remaining check concerns arm64 code only, so without that architecture the marker search
    // is the whole examination.
    if (!hasArm64) {
        examined(true);
        return {};
    }
    // Catches a wrapped executable whose head shows none of the marker names, and reports it with
    // a reason of its own.
    if (executable->encryptedArm64Code()) {
        if (stamp) {
            cache.store(binaryURL, *stamp, true);
        }
        examined(false);
        return {true, std::string(kPaceEncryptedReason)};
    }
    examined(true);
    return {};
}

}  // namespace tessavox::MacPluginScanner
