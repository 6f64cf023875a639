/*
 * Builds plug-in bundles in a fake Mac layout and checks what inspecting them reports: names,
 * identifier, version, executable, incompatibility reason, selection, vendor and asset folders.
 * Most tests shape a bundle description, write it to disk and pass the path through one small
 * wrapper to the scanner. The later tests put links, pipes and silently changed executables in the
 * way, to pin down how files are found, when they are read and when a cached result stands in for
 * reading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "MacCompanion/scanner/BundleInspection.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"

using namespace tessavox;
using namespace tessavox::fixtures;
namespace fs = std::filesystem;

namespace {

// The trailing text ends up in the file after the Mach-O image, which lets a test plant a marker
// without touching the code.
std::string arm64Executable(std::string trailing = {}) {
    MachOSlice s;
    s.trailingData = std::move(trailing);
    return writeThinMachO(s);
}

// Differs from the default arm64 image only in its CPU type, so both have the same length; the
// cache test at the end depends on that.
std::string intelExecutable() {
    MachOSlice s;
    s.cpuType = kCpuTypeX86_64;
    return writeThinMachO(s);
}

// A bundle that passes inspection unless the test changes it. The executable is named after the
// bundle, so A.vst3 holds Contents/MacOS/A.
BundleSpec bundle(const std::string& name, nlohmann::json plist = nlohmann::json::object()) {
    BundleSpec spec;
    spec.bundleName = name;
    spec.executableName = fs::path(name).stem().string();
    // A plist that already names an executable is left alone, but the file written to disk still
    // takes the bundle's stem, so the two can differ on purpose.
    if (!plist.contains("CFBundleExecutable")) {
        plist["CFBundleExecutable"] = *spec.executableName;
    }
    spec.plist = plist;
    spec.executableBytes = arm64Executable();
    return spec;
}

// The format follows from the extension: .vst3 is VST3, anything else counts as AU. Without an
// installer name the plug-in is treated as already installed. The map of components is passed on
// as a pointer and must outlive the call.
std::optional<DiscoveredMacPlugin> inspect(const FakeMacLayout& layout, const fs::path& at,
                                           std::optional<std::string> installer = std::nullopt,
                                           const std::map<std::string, fs::path>* aus = nullptr) {
    PluginBundleInspection r;
    r.at = at;
    r.format = at.extension() == ".vst3" ? "VST3" : "AU";
    r.fromInstallerName = std::move(installer);
    r.auByNormalizedBundleID = aus;
    return MacPluginScanner::inspectPluginBundle(layout.env(), r);
}

}  // namespace

TEST(BundleInspection, NamesIdentifierAndVersionFallBackAsDocumented) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Library/Audio/Plug-Ins/VST3");
    struct Case {
        nlohmann::json plist;
        std::string displayName, identifier, version;
    };
    // The display name beats CFBundleName, and the short version string beats CFBundleVersion. A
    // VST3 suffix is cut from the name, and values that are not strings count as absent. The
    // fallback identifier is built from the bundle's file name, not its display name, as the third
    // case shows: mysynth is displayed, yet the identifier ends in MySynth.
    const std::vector<Case> cases = {
        {{{"CFBundleName", "MYSYNTH"}, {"CFBundleIdentifier", "com.a.b"}, {"CFBundleVersion", "7"}},
         "MYSYNTH", "com.a.b", "7"},
        {{{"CFBundleName", "MySynth VST3"}}, "MySynth", "user.plugin.MySynth", "1.0"},
        {{{"CFBundleDisplayName", " mysynth\n"}, {"CFBundleName", "Other"},
          {"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "9"}},
         "mysynth", "user.plugin.MySynth", "2.1"},
        {{{"CFBundleName", 42}, {"CFBundleIdentifier", 7}}, "MySynth", "user.plugin.MySynth", "1.0"},
    };
    for (const auto& c : cases) {
        // The cases share one path, so the previous bundle has to go first or its files could
        // remain.
        fs::remove_all(dir / "MySynth.vst3");
        buildBundle(dir, bundle("MySynth.vst3", c.plist));
        auto p = inspect(layout, dir / "MySynth.vst3");
        ASSERT_TRUE(p) << c.plist.dump();
        EXPECT_EQ(p->displayName, c.displayName);
        EXPECT_EQ(p->bundleIdentifier, c.identifier);
        EXPECT_EQ(p->version, c.version);
        EXPECT_EQ(p->bundleName, "MySynth.vst3");
        EXPECT_EQ(p->format, "VST3");
        // The id joins the path and the origin, so the same bundle found installed and inside an
        // installer gives two different ids.
        EXPECT_EQ(p->id, (dir / "MySynth.vst3").string() + "|installed");
    }
}

TEST(BundleInspection, FindsTheExecutableOrYieldsNothing) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/b");

    // No CFBundleExecutable, one regular file in Contents/MacOS.
    BundleSpec fallback = bundle("A.vst3");
    // Set after bundle(), which would otherwise have added CFBundleExecutable itself.
    fallback.plist = nlohmann::json::object();
    fallback.executableName = "whatever";
    auto a = inspect(layout, buildBundle(dir, fallback));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->executableURL.filename(), "whatever");

    // The declared name is a directory and Contents/MacOS holds only folders.
    BundleSpec dirs = bundle("B.vst3");
    // No executable file is written, and the extra file below turns Contents/MacOS/B into a
    // folder.
    dirs.executableName.reset();
    dirs.extraFiles = {{"Contents/MacOS/B/x", "x"}};
    EXPECT_FALSE(inspect(layout, buildBundle(dir, dirs)));

    // A declared name that climbs out of the bundle is not followed.
    BundleSpec climbing = bundle("C.vst3", {{"CFBundleExecutable", "../../../outside"}});
    climbing.executableName.reset();
    layout.writeFile("/outside", arm64Executable());
    EXPECT_FALSE(inspect(layout, buildBundle(dir, climbing)));

    // No plist at all: inspection goes on with an empty dictionary.
    BundleSpec noPlist = bundle("D.vst3");
    noPlist.plist.reset();
    auto d = inspect(layout, buildBundle(dir, noPlist));
    ASSERT_TRUE(d);
    // The identifier comes from the file name D, and the executable from the one file in
    // Contents/MacOS.
    EXPECT_EQ(d->bundleIdentifier, "user.plugin.D");
}

TEST(BundleInspection, ReasonsAndSelection) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Library/Audio/Plug-Ins/VST3");

    // Two obstacles at once: the Intel-only reason is the one reported, while the protection flag
    // is still set.
    BundleSpec intelPace = bundle("Old.vst3");
    intelPace.executableBytes = intelExecutable();
    intelPace.extraFiles = {{"Contents/Resources/PACE/x", "x"}};
    auto old = inspect(layout, buildBundle(dir, intelPace));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->hasAppleSilicon);
    EXPECT_TRUE(old->usesLikelyUnsupportedDRM);
    EXPECT_EQ(old->incompatibilityReason, std::string(kIntelOnlyReason));

    auto uad = inspect(layout, buildBundle(dir, bundle("UAD Neve 1073.vst3")));
    ASSERT_TRUE(uad);
    EXPECT_EQ(uad->incompatibilityReason, std::string(kUADReason));
    EXPECT_FALSE(uad->isSelected);

    BundleSpec ilok = bundle("Locked.vst3");
    ilok.executableBytes = arm64Executable("iLok license check");
    // An installer name is given because a compatible plug-in from an installer would be selected;
    // staying unselected is therefore due to the protection.
    auto locked = inspect(layout, buildBundle(dir, ilok), "Locked.pkg");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->incompatibilityReason, std::string(kPaceReason));
    EXPECT_FALSE(locked->isSelected);

    // One bundle inspected twice. Being compatible is not enough for selection: the installed one
    // stays unselected, the one from an installer is selected.
    const fs::path clean = buildBundle(dir, bundle("Clean.vst3"));
    auto installed = inspect(layout, clean);
    auto dropped = inspect(layout, clean, "Clean.dmg");
    ASSERT_TRUE(installed && dropped);
    EXPECT_TRUE(installed->isCompatible());
    EXPECT_FALSE(installed->isSelected);
    EXPECT_TRUE(dropped->isSelected);
    EXPECT_EQ(dropped->id, clean.string() + "|Clean.dmg");
    EXPECT_EQ(installed->incompatibilityReason, std::nullopt);
}

TEST(BundleInspection, SiblingByIdentifierExceptForEffectNames) {
    FakeMacLayout layout;
    const fs::path vst3 = layout.makeFolder("/Library/Audio/Plug-Ins/VST3");
    const fs::path au = layout.makeFolder("/Library/Audio/Plug-Ins/Components");
    // The file name matches none of the plug-ins below, so the component can be found through its
    // identifier alone.
    BundleSpec component = bundle("Whatever.component", {{"CFBundleIdentifier", "com.acme.thing.au"}});
    component.plist.value()["AudioComponents"] = {{{"type", "aufx"}, {"name", "Maker: Thing"}}};
    const fs::path auURL = buildBundle(au, component);
    // The key must be normalized the same way the scanner does it. Both com.acme.thing.au and
    // com.acme.thing.vst3 become com.acme.thing and so meet.
    const std::map<std::string, fs::path> aus = {
        {MacPluginScanner::normalizeBundleIDForMatching("com.acme.thing.au"), auURL}};

    // The four names after Thing carry an effect word, in different places and cases, and must not
    // take the sibling's data although the identifiers match.
    for (const std::string name : {"Thing", "Thing FX", "Thing Effect", "thing mfx", "FX-Thing"}) {
        const fs::path b = buildBundle(vst3, bundle(name + ".vst3", {{"CFBundleIdentifier", "com.acme.thing.vst3"}}));
        auto p = inspect(layout, b, std::nullopt, &aus);
        ASSERT_TRUE(p);
        // Only a sibling can supply the component's vendor name.
        EXPECT_EQ(p->vendorName == std::optional<std::string>("Maker"), name == "Thing") << name;
    }
}

TEST(BundleInspection, NormalizeBundleIDForMatching) {
    // Parts that name a plug-in format are removed wherever they stand, not just at the end, and
    // the rest is trimmed and lower-cased. For example com.x.au.y.audiounit becomes com.x.y.
    // Nothing but a format part leaves an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.maker.synth.au", "com.maker.synth"},   {"com.maker.synth.vst3", "com.maker.synth"},
        {"com.maker.vst3.synth", "com.maker.synth"}, {" Com.Maker.Synth.Component\n", "com.maker.synth"},
        {"com.maker.synth.au.vst3", "com.maker.synth"}, {"com.x.au.y.audiounit", "com.x.y"},
        {".au", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(MacPluginScanner::normalizeBundleIDForMatching(in), out) << in;
    }
}

TEST(BundleInspection, FoldersDifferingOnlyInCaseAreMerged) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/b");
    DiscoveredAssetFolder a;
    a.id = "a";
    a.sourceURL = "/X/Presets";
    a.destinationLibrarySubpath = "Audio/Presets/X";
    DiscoveredAssetFolder b = a;
    b.id = "b";
    // Differs in case and in a trailing dot segment, so a plain string comparison would see
    // another folder.
    b.sourceURL = "/x/presets/./";
    b.destinationLibrarySubpath = "audio/presets/x";
    DiscoveredAssetFolder c = a;
    c.id = "c";
    // The same source as the first folder but another destination, so it has to survive: a merge
    // needs both to match.
    c.destinationLibrarySubpath = "Audio/Presets/Y";
    PluginBundleInspection r;
    r.at = buildBundle(dir, bundle("Dropped.vst3"));
    r.format = "VST3";
    r.fromInstallerName = "Dropped.zip";
    r.extraAssets = {a, b, c};
    auto p = MacPluginScanner::inspectPluginBundle(layout.env(), r);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->assetFolders.size(), 2u);
    // The first of two equal folders is the one kept, and the order is preserved.
    EXPECT_EQ(p->assetFolders[0].id, "a");
    EXPECT_EQ(p->assetFolders[1].id, "c");
}

// The bundle's size walk answers where its files are; each case must come out
// as asking the file system would.
TEST(BundleInspection, FilesFoundFromTheSizeWalkAsTheFileSystemWouldFindThem) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Library/Audio/Plug-Ins/VST3");
    const fs::path elsewhere = layout.makeFolder("/Elsewhere");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> extraFiles;
        // What inspection must report; nullopt when nothing in the bundle counts as a marker.
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"marker folder", {{"Contents/Resources/PACE/x", "x"}}, std::string(kPaceReason)},
        {"marker framework", {{"Contents/Frameworks/PACEEdenExperience.framework/x", "x"}},
         std::string(kPaceReason)},
        {"marker beside the executable", {{"Contents/MacOS/WrapPersist", "x"}},
         std::string(kPaceReason)},
        {"marker beside a name no listing can rule out", {{"Contents/Resources/PACE", "x"}, {"Contents/Resources/\xC3\x9C.txt", "x"}},
         std::string(kPaceReason)},
        {"a name differing only in case", {{"Contents/Resources/pace", "x"}}, std::nullopt},
        {"clean", {{"Contents/Resources/Other", "x"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec = bundle(std::string(c.name) + ".vst3");
        spec.extraFiles = c.extraFiles;
        const auto p = inspect(layout, buildBundle(dir, spec));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->incompatibilityReason, c.reason);
    }

    // Links are followed as before: the plist and the executable's folder
    // stand elsewhere.
    BundleSpec linked = bundle("Linked.vst3", {{"CFBundleIdentifier", "com.acme.linked"}});
    // Both are left out of the build so that their places are free for the links made below.
    linked.plist.reset();
    linked.executableName.reset();
    const fs::path bundleURL = buildBundle(dir, linked);
    fixtures::writeFileBytes(elsewhere / "Info.plist",
                             writePropertyList({{"CFBundleIdentifier", "com.acme.linked"},
                                                {"CFBundleExecutable", "Linked"}},
                                               false));
    fixtures::writeFileBytes(elsewhere / "MacOS" / "Linked", arm64Executable());
    // Contents has to exist before links can be placed in it, and with so little in the bundle it
    // may not yet.
    fs::create_directories(bundleURL / "Contents");
    fs::create_symlink(elsewhere / "Info.plist", bundleURL / "Contents/Info.plist");
    fs::create_directory_symlink(elsewhere / "MacOS", bundleURL / "Contents/MacOS");
    const auto p = inspect(layout, bundleURL);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bundleIdentifier, "com.acme.linked");
    // The reported path stays inside the bundle and is not resolved to the link's target.
    EXPECT_EQ(p->executableURL, bundleURL / "Contents/MacOS/Linked");
    EXPECT_TRUE(p->hasAppleSilicon);
}

// A FIFO where a file is read never blocks the inspection.
TEST(BundleInspection, PipesInPlaceOfFilesAreNotWaitedOn) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Library/Audio/Plug-Ins/VST3");
    BundleSpec spec = bundle("Piped.vst3");
    // Keeps the name free, since mkfifo fails on an existing path. The plist still declares Piped
    // as the executable.
    spec.executableName.reset();
    const fs::path bundleURL = buildBundle(dir, spec);
    fs::create_directories(bundleURL / "Contents/MacOS");
    fs::create_directories(bundleURL / "Contents/Resources");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo((bundleURL / "Contents/MacOS/Piped").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((bundleURL / "Contents/Resources/moduleinfo.json").c_str(), 0600), 0);
    const auto p = inspect(layout, bundleURL);
    ASSERT_TRUE(p);
    // The plug-in is still listed. No architecture could be read from the pipe, so it is reported
    // as lacking Apple Silicon.
    EXPECT_FALSE(p->hasAppleSilicon);
    EXPECT_EQ(p->incompatibilityReason, std::string(kIntelOnlyReason));
}

// The protection cache keeps what the quick test read from an executable: an
// unchanged file (same size and time) is not read again; a changed one is.
TEST(BundleInspection, AnUnchangedExecutableIsNotReadAgain) {
    FakeMacLayout layout;
    const fs::path dir = layout.makeFolder("/Library/Audio/Plug-Ins/VST3");
    const fs::path bundleURL = buildBundle(dir, bundle("Kept.vst3"));
    const fs::path exe = bundleURL / "Contents/MacOS/Kept";
    ASSERT_TRUE(inspect(layout, bundleURL)->hasAppleSilicon);
    auto& cache = PaceScanCache::shared(layout.env());
    // A negative result from the quick test is not remembered by itself, so the entry has to be
    // stored by hand.
    cache.store(exe, false);  // as the background search does
    ASSERT_EQ(cache.lookup(exe), false);

    const std::string intel = intelExecutable();
    // The swap below is invisible only if the size stays the same as well as the time.
    ASSERT_EQ(intel.size(), fs::file_size(exe));
    const auto when = fs::last_write_time(exe);
    fixtures::writeFileBytes(exe, intel);
    // Writing changed the time, so it is put back afterwards; the file now looks untouched.
    fs::last_write_time(exe, when);
    // The bytes are Intel by now, so a positive answer can only come from the cache.
    EXPECT_TRUE(inspect(layout, bundleURL)->hasAppleSilicon);

    // One more byte changes the size, the entry no longer fits, and the Intel image is read.
    fixtures::writeFileBytes(exe, intel + "x");
    EXPECT_FALSE(inspect(layout, bundleURL)->hasAppleSilicon);
}
