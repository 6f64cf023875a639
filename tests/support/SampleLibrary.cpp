#include "support/SampleLibrary.hpp"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/HostEnvironment.hpp"
#include "support/BundleBuilder.hpp"
#include "support/MachOWriter.hpp"

namespace tessavox::fixtures {
namespace fs = std::filesystem;

namespace {

enum class Code { universal, arm64, intel, encrypted };
enum class Kind { synth, effect, drum, unknown };

struct PluginSpec {
    std::string folder;  // Mac path of the folder holding the bundle
    std::string bundleName;
    std::string identifier;
    std::string vendor;  // module/component vendor, "" for none
    Kind kind = Kind::synth;
    Code code = Code::universal;
    std::string version = "1.0.0";
    bool paceMarkerDeep = false;    // "com.paceap" beyond the first 64 KiB
    bool paceMarkerFolder = false;  // Contents/Resources/PACE
};

constexpr const char* kVST3 = "/Library/Audio/Plug-Ins/VST3";
constexpr const char* kAU = "/Library/Audio/Plug-Ins/Components";
constexpr const char* kUserVST3 = "~/Library/Audio/Plug-Ins/VST3";
constexpr const char* kUserAU = "~/Library/Audio/Plug-Ins/Components";

std::vector<PluginSpec> curatedPlugins() {
    using K = Kind;
    using C = Code;
    return {
        {kVST3, "Serum.vst3", "com.xferrecords.serum.vst3", "Xfer Records", K::synth, C::universal, "1.368"},
        {kAU, "Serum.component", "com.xferrecords.serum.au", "Xfer Records", K::synth, C::universal, "1.368"},
        {kVST3, "Serum2.vst3", "com.xferrecords.serum2", "Xfer Records", K::synth, C::arm64, "2.0.17"},
        {kVST3, "Diva.vst3", "com.u-he.Diva", "u-he", K::synth, C::universal, "1.4.8"},
        {kAU, "Diva.component", "com.u-he.Diva.au", "u-he", K::synth, C::universal, "1.4.8"},
        {kUserVST3, "Diva.vst3", "com.u-he.Diva", "u-he", K::synth, C::universal, "1.4.7"},
        {kVST3, "Zebra2.vst3", "com.u-he.Zebra2", "u-he", K::synth, C::arm64, "2.9.3"},
        {kVST3, "Hive.vst3", "com.u-he.Hive", "u-he", K::synth, C::universal, "2.1.2"},
        {kVST3, "Massive.vst3", "com.native-instruments.Massive", "Native Instruments", K::synth, C::intel, "1.5.5"},
        {kVST3, "Omnisphere.vst3", "com.spectrasonics.Omnisphere", "Spectrasonics", K::synth, C::universal, "2.8.5"},
        {kAU, "Keyscape.component", "com.spectrasonics.Keyscape", "Spectrasonics", K::synth, C::universal, "1.5.1"},
        {kVST3, "Pigments.vst3", "com.arturia.Pigments", "Arturia", K::synth, C::universal, "5.0.1"},
        {kVST3, "Analog Lab V.vst3", "com.arturia.AnalogLabV", "Arturia", K::synth, C::universal, "5.10.0"},
        {kVST3, "wavestate.vst3", "com.korg.wavestate", "KORG", K::synth, C::universal, "1.2.0"},
        {kVST3, "Sylenth1.vst3", "com.lennardigital.Sylenth1", "LennarDigital", K::synth, C::universal, "3.0.73"},
        {kVST3, "Vital.vst3", "audio.vital.synth", "Vital Audio", K::synth, C::arm64, "1.5.5"},
        {kVST3, "ValhallaVintageVerb.vst3", "com.valhalladsp.ValhallaVintageVerb", "Valhalla DSP, LLC", K::effect, C::universal, "3.0.1"},
        {std::string(kVST3) + "/FabFilter", "FabFilter Pro-Q 3.vst3", "com.fabfilter.Pro-Q.3", "FabFilter", K::effect, C::universal, "3.21"},
        {kVST3, "Surge XT.vst3", "org.surge-synth-team.surge-xt", "Surge Synth Team", K::synth, C::universal, "1.3.1"},
        {kVST3, "Dexed.vst3", "com.digitalsuburban.Dexed", "Digital Suburban", K::synth, C::universal, "0.9.6"},
        {kVST3, "OB-Xf.vst3", "org.surge-synth-team.obxf", "Surge Synth Team", K::synth, C::arm64, "1.0.0"},
        {kVST3, "Chromaphone 3.vst3", "com.aas.Chromaphone3", "Applied Acoustics Systems", K::synth, C::universal, "3.1.1"},
        {kVST3, "Spire.vst3", "com.revealsound.Spire", "Reveal Sound", K::synth, C::universal, "1.5.16"},
        {kVST3, "Addictive Drums 2.vst3", "com.xlnaudio.AddictiveDrums2", "XLN Audio", K::drum, C::universal, "2.3.4"},
        {kVST3, "RC-20 Retro Color.vst3", "com.xlnaudio.RC20", "XLN Audio", K::effect, C::universal, "1.2.5"},
        {kVST3, "Texture.vst3", "com.deviousmachines.Texture", "Devious Machines", K::effect, C::universal, "1.7.0"},
        {kVST3, "UAD Neve 1073.vst3", "com.uaudio.neve1073", "Universal Audio", K::effect, C::universal, "11.0"},
        {kAU, "UAD Pultec EQP-1A.component", "com.uaudio.PultecEQP1A", "Universal Audio", K::effect, C::universal, "11.0"},
        {kVST3, "Prime Keys.vst3", "com.keystone.PrimeKeys", "Keystone", K::synth, C::universal, "4.2", true, false},
        {kVST3, "Vault Strings.vst3", "com.keystone.VaultStrings", "Keystone", K::synth, C::universal, "2.0", false, true},
        {kVST3, "Cipher Pad.vst3", "com.keystone.CipherPad", "Keystone", K::synth, C::encrypted, "1.1"},
        {std::string(kVST3) + "/Smallmaker", "Tape Wobble.vst3", "com.smallmaker.TapeWobble", "", K::effect, C::arm64, "1.0.3"},
        {kAU, "Bloom Verb.component", "com.yourcompany.BloomVerb", "Petal Audio", K::effect, C::universal, "2.2"},
        {kUserVST3, "Grain Cloud.vst3", "com.grain_works.graincloud", "", K::unknown, C::arm64, "0.8"},
        {kVST3, "OldDelay.vst3", "com.vintagecode.OldDelay", "", K::effect, C::intel, "1.0"},
        {kVST3, "Foo.vst3", "com.fooaudio.Foo", "Foo Audio", K::unknown, C::universal, "1.0"},
        {kUserAU, "Foo AU.component", "com.fooaudio.Foo.component", "Foo Audio", K::synth, C::universal, "1.0"},
        {kVST3, "BeatBox 8.vst3", "com.tinybeats.BeatBox8", "TinyBeats", K::drum, C::arm64, "1.4"},
    };
}

std::string moduleInfoFor(const PluginSpec& p, const std::string& name) {
    nlohmann::json cls = {{"CID", "0123456789ABCDEF0123456789ABCDEF"},
                          {"Category", "Audio Module Class"},
                          {"Name", name},
                          {"Vendor", p.vendor}};
    switch (p.kind) {
        case Kind::synth:
            cls["Sub Categories"] = {"Instrument", "Synth"};
            break;
        case Kind::drum:
            cls["Sub Categories"] = {"Instrument", "Drum"};
            break;
        case Kind::effect:
            cls["Sub Categories"] = {"Fx", "Reverb"};
            break;
        case Kind::unknown:
            break;
    }
    nlohmann::json info = {{"Name", name}, {"Version", p.version}, {"Classes", {cls}}};
    if (!p.vendor.empty()) {
        info["Factory Info"] = {{"Vendor", p.vendor}, {"URL", ""}, {"E-Mail", ""}};
    }
    // Module descriptions in the wild carry comments and trailing commas.
    std::string text = info.dump(2);
    return "// Generated by the plug-in's build\n" + text.substr(0, text.size() - 2) + ",\n}\n";
}

std::string executableFor(const PluginSpec& p, std::uint64_t codeBytes, std::uint64_t seed) {
    MachOSection section;
    section.size = codeBytes;
    MachOSlice arm;
    arm.cpuType = kCpuTypeArm64;
    arm.sections = {section};
    MachOSlice intel = arm;
    intel.cpuType = kCpuTypeX86_64;
    if (p.paceMarkerDeep) {
        // Past the quick test's 64 KiB window: only the background search sees it.
        arm.trailingData = std::string(70'000, '\0') + "com.paceap.eden.runtime";
    }
    switch (p.code) {
        case Code::universal:
            return writeFatMachO({intel, arm}, FatHeaderKind::fat32BigEndian, seed);
        case Code::arm64:
            return writeThinMachO(arm, seed);
        case Code::intel:
            return writeThinMachO(intel, seed);
        case Code::encrypted:
            arm.sections[0].fill = CodeFill::randomBytes;
            return writeThinMachO(arm, seed);
    }
    return {};
}

std::string contentOf(std::size_t bytes, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 =\n";
    std::string s(bytes, ' ');
    for (char& c : s) {
        c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    }
    return s;
}

class Writer {
public:
    explicit Writer(const fs::path& dir) {
        env_ = HostEnvironment::fromProcess().withHome(dir / "home").withSystemRoot(dir / "root");
        fs::create_directories(env_.systemRoot);
        fs::create_directories(env_.home);
    }
    const HostEnvironment& env() const { return env_; }

    void file(const std::string& macPath, std::size_t bytes) {
        writeFileBytes(env_.resolve(macPath), contentOf(bytes, ++seed_));
    }
    void files(const std::string& macFolder, const std::string& stem, const std::string& ext,
               int count, std::size_t bytes) {
        for (int i = 1; i <= count; ++i) {
            file(macFolder + "/" + stem + " " + std::to_string(i) + ext, bytes + (i * 37) % 900);
        }
    }
    std::uint64_t nextSeed() { return ++seed_; }

private:
    HostEnvironment env_;
    std::uint64_t seed_ = 1;
};

void writeBundle(Writer& w, const PluginSpec& p, std::uint64_t codeBytes) {
    const std::string base = fs::path(p.bundleName).stem().string();
    const bool isAU = fs::path(p.bundleName).extension() == ".component";
    const std::string exeName = base;
    nlohmann::json plist = {{"CFBundleIdentifier", p.identifier},
                            {"CFBundleName", base},
                            {"CFBundleExecutable", exeName},
                            {"CFBundlePackageType", isAU ? "BNDL" : "BNDL"},
                            {"CFBundleShortVersionString", p.version},
                            {"CFBundleVersion", p.version}};
    BundleSpec spec;
    spec.bundleName = p.bundleName;
    spec.binaryPlist = (w.nextSeed() % 3) == 0;
    spec.executableName = exeName;
    spec.executableBytes = executableFor(p, codeBytes, w.nextSeed());
    if (isAU) {
        std::string type = p.kind == Kind::effect ? "aufx" : (p.kind == Kind::unknown ? "aumf" : "aumu");
        std::string name = p.vendor.empty() ? base : p.vendor + ": " + base;
        plist["AudioComponents"] = {{{"type", type}, {"subtype", "Smpl"}, {"manufacturer", "Tvx1"},
                                     {"name", name}, {"version", 65536}}};
    } else {
        spec.moduleInfo = moduleInfoFor(p, base);
    }
    spec.plist = plist;
    spec.extraFiles.push_back({"Contents/Resources/" + base + ".icns", contentOf(2048, w.nextSeed())});
    if (p.paceMarkerFolder) {
        spec.extraFiles.push_back({"Contents/Resources/PACE/eden.dat", contentOf(512, w.nextSeed())});
    }
    buildBundle(w.env().resolve(p.folder), spec);
}

void writeCompanionFolders(Writer& w) {
    // Xfer Records
    w.files("/Library/Audio/Presets/Xfer Records/Serum Presets/Presets/Bass", "Bass", ".fxp", 12, 1800);
    w.files("/Library/Audio/Presets/Xfer Records/Serum Presets/Tables/Analog", "Table", ".wav", 6, 4000);
    w.files("/Library/Audio/Presets/Xfer Records/Serum Presets/Skins/Default", "Skin", ".png", 3, 3000);
    w.files("~/Library/Audio/Presets/Xfer Records/Serum Presets/Presets/User", "My Patch", ".fxp", 4, 1800);
    w.files("/Library/Audio/Presets/Xfer Records/Serum 2 Presets/Presets", "Lead", ".SerumPreset", 10, 2200);
    w.file("~/Library/Preferences/Serum2Prefs.json", 600);
    // u-he
    for (const char* n : {"Diva", "Zebra2", "Hive"}) {
        const std::string name = n;
        w.files("/Library/Application Support/u-he/" + name + ".data/Skins", "Skin", ".png", 4, 3000);
        w.files("/Library/Audio/Presets/u-he/" + name + "/Factory", name + " Patch", ".h2p", 15, 1500);
        w.files("~/Library/Audio/Presets/u-he/" + name + "/User", "Mine", ".h2p", 3, 1500);
    }
    // Native Instruments (its plug-in is Intel-only, so these are never offered)
    w.files("/Library/Application Support/Native Instruments/Massive/Wavetables", "Wave", ".wav", 5, 4000);
    // Spectrasonics
    const std::string steam = "/Users/Shared/Spectrasonics/STEAM/Omnisphere";
    w.files(steam + "/Defaults", "Default", ".prt_omn", 3, 800);
    w.files(steam + "/Wavetables", "Wavetable", ".db", 4, 6000);
    w.files(steam + "/Settings Library/Patches/Factory", "Patch", ".prt_omn", 20, 1200);
    w.files(steam + "/Soundsources/Factory/Sampled", "Soundsource", ".db", 6, 8000);
    w.file(steam + "/Soundsources/Factory/Core Library/Waveforms/Minimoog Raw Saw.db", 5000);
    w.file(steam + "/Soundsources/Factory/Core Library/zmap.index", 400);
    writeFileBytes(w.env().resolve(steam + "/Soundsources/Factory/Core Library/version.txt"), "");
    w.files("/Users/Shared/Spectrasonics/STEAM/Keyscape/Patches", "Keys", ".prt_ksc", 8, 1000);
    // Arturia
    w.files("/Library/Arturia/Pigments/Resources", "Resource", ".bin", 5, 2000);
    w.files("/Library/Arturia/Presets/Pigments/Factory", "Pigments Preset", ".pgpreset", 12, 1500);
    w.files("/Library/Arturia/Presets/Analog Lab V/Factory", "Lab Preset", ".labx", 10, 1500);
    w.files("/Library/Arturia/Shared/Fonts", "Font", ".ttf", 2, 3000);
    // KORG
    w.files("/Library/Application Support/KORG/wavestate/Library", "Perf", ".wsperf", 8, 1500);
    w.files("/Library/Audio/Plug-Ins/VST/wavestate.vst/Contents/Resources", "Engine", ".dat", 2, 5000);
    // Others from the catalogue
    w.files("/Library/Application Support/LennarDigital/Sylenth1/SoundBanks", "Bank", ".fxb", 4, 3000);
    w.files("~/Music/Vital/Factory/Presets", "Vital Patch", ".vital", 10, 2000);
    w.files("/Library/Application Support/Valhalla DSP, LLC/ValhallaVintageVerb", "Preset", ".vpreset", 6, 600);
    w.files("/Library/Audio/Presets/FabFilter/FabFilter Pro-Q 3/Mixing", "EQ", ".ffp", 9, 700);
    w.files("/Library/Application Support/Surge XT/patches_factory/Leads", "Lead", ".fxp", 12, 1400);
    w.files("/Library/Application Support/Surge XT/wavetables", "Table", ".wt", 4, 4000);
    w.files("~/Library/Application Support/DigitalSuburban/Dexed/Cartridges", "Cart", ".syx", 6, 4104);
    w.files("/Library/Application Support/Surge Synth Team/OB-Xf/Patches", "Patch", ".fxp", 6, 900);
    w.files("/Library/Application Support/Applied Acoustics Systems/Chromaphone 3/Packs", "Pack", ".pak", 3, 5000);
    w.files("/Library/Audio/Sounds/Banks/RevealSound/Spire/Factory", "Spire Bank", ".spf", 4, 3000);
    w.files("/Library/Application Support/XLN Audio/Addictive Drums 2/App", "App", ".dat", 4, 3000);
    w.files("/Library/Application Support/XLN Audio/Addictive Drums 2/Sound Data", "Kit", ".adpak", 5, 9000);
    w.files("~/Library/Application Support/Addictive Drums 2/User", "Beat", ".mid", 4, 500);
    w.files("/Library/Application Support/XLN Audio/RC-20 Retro Color/App", "App", ".dat", 2, 2000);
    w.files("/Library/Application Support/DeviousMachines/Texture/Samples", "Texture", ".wav", 6, 6000);
    // Makers the catalogue does not know: found through the preset index.
    w.files("/Library/Audio/Presets/Smallmaker/Tape Wobble", "Wobble", ".preset", 7, 500);
    w.files("~/Library/Audio/Presets/TinyBeats/BeatBox 8/Kits", "Kit", ".bbk", 5, 900);
    w.files("/Library/Audio/Presets/Petal Audio/Bloom Verb", "Bloom", ".aupreset", 4, 700);
    w.files("/Library/Application Support/Grain Cloud/Grains", "Grain", ".wav", 3, 3000);
    // Hidden files are never counted.
    w.file("/Library/Audio/Presets/Xfer Records/Serum Presets/.DS_Store", 100);
}

void writeGeneratedPlugins(Writer& w, const SampleLibraryOptions& options) {
    if (options.generatedPlugins == 0) {
        return;
    }
    const std::size_t perPlugin = options.generatedPresetFiles / options.generatedPlugins;
    std::size_t extra = options.generatedPresetFiles % options.generatedPlugins;
    for (std::size_t i = 0; i < options.generatedPlugins; ++i) {
        const std::string vendor = "Bench Vendor " + std::to_string(i % 20);
        const std::string name = "Bench Synth " + std::to_string(i);
        PluginSpec p{std::string(kVST3) + "/" + vendor, name + ".vst3",
                     "com.benchvendor" + std::to_string(i % 20) + ".benchsynth" + std::to_string(i),
                     vendor, i % 3 == 0 ? Kind::effect : Kind::synth,
                     i % 7 == 0 ? Code::intel : (i % 2 ? Code::arm64 : Code::universal)};
        writeBundle(w, p, 64 * 1024);
        std::size_t files = perPlugin + (extra > 0 ? 1 : 0);
        if (extra > 0) {
            --extra;
        }
        const std::string presets = "/Library/Audio/Presets/" + vendor + "/" + name;
        for (std::size_t f = 0; f < files; ++f) {
            w.file(presets + "/Bank " + std::to_string(f / 50) + "/Preset " + std::to_string(f) + ".fxp",
                   200 + (f * 131) % 1500);
        }
    }
}

}  // namespace

SampleLibraryLayout writeSampleLibrary(const fs::path& dir, const SampleLibraryOptions& options) {
    Writer w(dir);
    for (const auto& p : curatedPlugins()) {
        writeBundle(w, p, options.executableCodeBytes);
    }
    writeCompanionFolders(w);
    writeGeneratedPlugins(w, options);
    return {w.env().systemRoot, w.env().home};
}

}  // namespace tessavox::fixtures
