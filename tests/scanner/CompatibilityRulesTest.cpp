/*
 * Checks the rules that mark a plug-in as unable to run: the Universal Audio name rule, the quick
 * protection test and the thorough marker search. The quick test combines marker paths in the
 * bundle, the start of the executable, a check for encrypted arm64 code and a cache of earlier
 * results. The thorough search looks through the entire executable for its own set of markers, so
 * the two can disagree about the same file.
 */
#include "MacCompanion/scanner/CompatibilityRules.hpp"

#include <gtest/gtest.h>

#include "MacCompanion/scanner/PaceMarkerScan.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using MacPluginScanner::detectILokOrPaceDRMQuick;
using MacPluginScanner::scanExecutableMappedForPace;

TEST(CompatibilityRules, UniversalAudioHardware) {
    struct Case {
        const char* baseName;
        const char* bundleID;
        bool expected;
    };
    // UAD in capitals followed by a space or -2 is enough, whatever the identifier. Other
    // spellings starting with uad also need a Universal Audio identifier without uadx in it, and a
    // name starting with UADx is not hardware. The identifier alone never decides: Neve 1073 from
    // com.uaudio is false.
    const Case cases[] = {
        {"UAD Neve 1073", "com.example.neve", true},
        {"UAD-2 Neve 1073", "com.example.neve", true},
        {"UADx Neve 1073", "com.uaudio.neve1073", false},
        {"Neve 1073", "com.uaudio.neve1073", false},
        {"uad Pultec", "com.uaudio.pultec", true},
        {"uad Pultec", "com.example.pultec", false},
        {"UAD Pultec", "com.uaudio.uadx.pultec", true},
        {"uad Pultec", "com.UniversalAudio.uadx.pultec", false},
        {"UADNeve", "com.UniversalAudio.neve", true},
        {"uadneve", "com.example.neve", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacPluginScanner::detectUADHardwareDSP(c.baseName, c.bundleID), c.expected)
            << c.baseName << " / " << c.bundleID;
    }
}

class ProtectionQuickTest : public ::testing::Test {
  protected:
    fs::path bundleWith(const std::string& executableBytes,
                        std::vector<std::pair<std::string, std::string>> extraFiles = {}) {
        fixtures::BundleSpec spec;
        // A new name for each bundle, so a result cached for one executable cannot answer for the
        // next.
        spec.bundleName = "P" + std::to_string(++count_) + ".vst3";
        spec.executableName = "P";
        spec.executableBytes = executableBytes;
        spec.extraFiles = std::move(extraFiles);
        return fixtures::buildBundle(layout_.path("/Library/Audio/Plug-Ins/VST3"), spec);
    }
    static fs::path executableOf(const fs::path& bundle) { return bundle / "Contents/MacOS/P"; }
    // The caller states whether there is arm64 code; it is not read from the file here.
    ProtectionFinding quick(const fs::path& bundle, bool hasArm64 = true) {
        return detectILokOrPaceDRMQuick(layout_.env(), bundle, executableOf(bundle), hasArm64);
    }
    PaceScanCache& cache() { return PaceScanCache::shared(layout_.env()); }

    fixtures::FakeMacLayout layout_;
    int count_ = 0;
    const std::string clean_ = fixtures::writeThinMachO({});
    // The finding expected for marker hits and cached positives. Encrypted code has a reason of
    // its own.
    const ProtectionFinding pace_{true, std::string(kPaceReason)};
};

TEST_F(ProtectionQuickTest, MarkerPathsFlagACleanExecutable) {
    for (const char* marker :
         {"Contents/Resources/PACE/readme", "Contents/Resources/PACE",
          "Contents/Frameworks/PACEEdenExperience.framework/Info", "Contents/MacOS/WrapPersist"}) {
        EXPECT_EQ(quick(bundleWith(clean_, {{marker, "x"}})), pace_) << marker;
    }
    EXPECT_EQ(quick(bundleWith(clean_)), ProtectionFinding{});
}

TEST_F(ProtectionQuickTest, MarkersOnlyInTheFirst64KiB) {
    const std::string headMarker = clean_ + std::string(1000, '\0') + "iLok";
    const auto early = bundleWith(headMarker);
    // Passing false keeps the check for encrypted arm64 code out of it, so the hit is due to the
    // marker.
    EXPECT_EQ(quick(early, false), pace_);
    EXPECT_EQ(cache().lookup(executableOf(early)), true);  // positive results are remembered

    std::string late = clean_;
    // The marker starts at byte 65533, so its last letter is byte 65536, the first one beyond the
    // 64 KiB that are read.
    late.resize(65536 - 3, '\0');
    late += "iLok";  // straddles the boundary: only "iLo" is read
    const auto lateBundle = bundleWith(late);
    EXPECT_EQ(quick(lateBundle), ProtectionFinding{});
    EXPECT_EQ(cache().lookup(executableOf(lateBundle)), std::nullopt);  // negatives are not
    // The thorough search does not look for "iLok" at all.
    EXPECT_FALSE(scanExecutableMappedForPace(executableOf(lateBundle)));
}

TEST_F(ProtectionQuickTest, CachedPositiveAnswersWithoutReading) {
    const auto bundle = bundleWith(clean_);
    // The file is clean, so a positive finding can only come from this entry.
    cache().store(executableOf(bundle), true);
    EXPECT_EQ(quick(bundle), pace_);
    cache().store(executableOf(bundle), false);
    EXPECT_EQ(quick(bundle), ProtectionFinding{});
}

TEST_F(ProtectionQuickTest, EncryptedArm64CodeOnlyWhenTheFileHasArm64) {
    fixtures::MachOSlice slice;
    // Random bytes stand in for encrypted code, which does not look like arm64 instructions.
    slice.sections[0].fill = fixtures::CodeFill::randomBytes;
    slice.sections[0].size = 64 * 1024;
    const auto bundle = bundleWith(fixtures::writeThinMachO(slice));
    // This call comes first because the next one stores a positive result, which would then answer
    // for the file.
    EXPECT_EQ(quick(bundle, false), ProtectionFinding{});
    EXPECT_EQ(quick(bundle, true), (ProtectionFinding{true, std::string(kPaceEncryptedReason)}));
    EXPECT_EQ(cache().lookup(executableOf(bundle)), true);
}

TEST(PaceMarkerScan, FindsTheThreeMarkersAnywhere) {
    fixtures::TemporaryFolder tmp;
    // Writes the bytes under the given name and returns the path for the search.
    const auto file = [&](const std::string& name, const std::string& bytes) {
        fixtures::writeFileBytes(tmp.path() / name, bytes);
        return tmp.path() / name;
    };
    const std::string far(3 * 1024 * 1024 + 7, 'c');  // 'c' begins a marker: many false starts
    EXPECT_TRUE(scanExecutableMappedForPace(file("a", far + "com.paceap")));
    EXPECT_TRUE(scanExecutableMappedForPace(file("b", "PACEEden" + far)));
    EXPECT_TRUE(scanExecutableMappedForPace(file("c", far + "libpace" + far)));
    EXPECT_TRUE(scanExecutableMappedForPace(file("exact", "libpace")));
    EXPECT_FALSE(scanExecutableMappedForPace(file("ilok", far + "iLok")));
    // One letter short of com.paceap, at the very end of the file, so the comparison must not run
    // past it.
    EXPECT_FALSE(scanExecutableMappedForPace(file("partial", far + "com.pacea")));
    EXPECT_FALSE(scanExecutableMappedForPace(file("case", far + "LIBPACE pACEEden")));
    EXPECT_FALSE(scanExecutableMappedForPace(file("empty", "")));
    EXPECT_FALSE(scanExecutableMappedForPace(tmp.path() / "missing"));
    EXPECT_FALSE(scanExecutableMappedForPace(tmp.path()));  // a folder
}

TEST(PaceMarkerScan, MarkerAcrossAWindowBoundary) {
    // The search walks the file in 256 KiB windows; a marker may straddle two.
    fixtures::TemporaryFolder tmp;
    constexpr std::size_t kWindow = 256 * 1024;
    // The marker is ten bytes long. At the first offset, 262134, it ends exactly with the first
    // window; at the last, 262144, it opens the second. The nine offsets between cover every way
    // of splitting it.
    for (std::size_t offset = kWindow - 10; offset <= kWindow; ++offset) {
        std::string bytes(2 * kWindow, 'x');
        bytes.replace(offset, 10, "com.paceap");
        fixtures::writeFileBytes(tmp.path() / "exe", bytes);
        EXPECT_TRUE(scanExecutableMappedForPace(tmp.path() / "exe")) << offset;
    }
}

}  // namespace
}  // namespace tessavox
