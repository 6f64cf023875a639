#include "MacCompanion/assets/VendorCatalogue.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "MacCompanion/assets/PresetDirectoryIndex.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox {

bool VendorMatch::contains(std::string_view key) const {
    return text::contains(matchText, key);
}

bool VendorCondition::holds(const VendorMatch& match) const {
    const auto anyIn = [&](const std::vector<std::string_view>& keys) {
        return std::ranges::any_of(keys, [&](std::string_view k) { return match.contains(k); });
    };
    return std::ranges::any_of(
        clauses, [&](const VendorClause& c) { return anyIn(c.anyOf) && !anyIn(c.noneOf); });
}

namespace {

VendorCondition anyOf(std::initializer_list<std::string_view> keys) {
    return {{VendorClause{keys, {}}}};
}

VendorCondition anyOfExcept(std::initializer_list<std::string_view> keys,
                            std::initializer_list<std::string_view> excluded) {
    return {{VendorClause{keys, excluded}}};
}

VendorCondition operator||(VendorCondition a, const VendorCondition& b) {
    a.clauses.insert(a.clauses.end(), b.clauses.begin(), b.clauses.end());
    return a;
}

// ---- u-he ---------------------------------------------------------------------

// Support data and presets of one product may sit under different names (a
// Zebralette installs beside Zebra2's data), so the two lists are kept apart.
struct UheProduct {
    std::vector<std::string_view> keys;
    std::vector<std::string_view> supportNames;
    std::vector<std::string_view> presetNames;
};

// Tested in order: the more specific names first ("zebralette3" before "zebra").
const std::vector<UheProduct>& uheProducts() {
    static const std::vector<UheProduct> products{
        {{"zebralette3", "zebralette 3"}, {"Zebralette3"}, {"Zebralette3"}},
        {{"zebralette"}, {"Zebra2", "Zebralette"}, {"Zebralette", "Zebra2"}},
        {{"zebra3", "zebra 3"}, {"Zebra3"}, {"Zebra3"}},
        {{"zebrahz", "zebra hz"}, {"Zebra2", "ZebraHZ"}, {"ZebraHZ", "Zebra2"}},
        {{"zebra"}, {"Zebra2"}, {"Zebra2"}},
        {{"repro"}, {"Repro-1"}, {"Repro-1"}},
        {{"podolski"}, {"Podolski"}, {"Podolski"}},
        {{"triplecheese"}, {"TripleCheese"}, {"TripleCheese"}},
        {{"diva"}, {"Diva"}, {"Diva"}},
        {{"hive"}, {"Hive"}, {"Hive"}},
        {{"tyrell"}, {"TyrellN6"}, {"TyrellN6"}},
        {{"bazille"}, {"Bazille"}, {"Bazille"}},
    };
    return products;
}

void addUheFolders(VendorFolderSink& sink, std::string_view root,
                   const std::vector<std::string_view>& supportNames,
                   const std::vector<std::string_view>& presetNames) {
    const std::string support = std::string(root) + "/Application Support/u-he/";
    for (const std::string_view name : supportNames) {
        const std::string n(name);
        const std::string dataTitle = n + " Skins & Support Data";
        const std::string dataPath = support + n + ".data";
        const std::string dataDest = "Application Support/u-he/" + n + ".data";
        sink.add({dataTitle, dataPath, dataDest});
        const std::string title = n + " Support Data";
        const std::string path = support + n;
        const std::string dest = "Application Support/u-he/" + n;
        sink.add({title, path, dest});
    }
    for (const std::string_view name : presetNames) {
        const std::string n(name);
        const std::string title = n + " Presets";
        const std::string path = std::string(root) + "/Audio/Presets/u-he/" + n;
        const std::string dest = "Audio/Presets/u-he/" + n;
        sink.add({title, path, dest});
    }
}

void uheFamily(const VendorMatch& match, VendorFolderSink& sink) {
    // Only "u-he" matched: the product's folders carry its shown name.
    std::vector<std::string_view> supportNames{match.query.displayName};
    std::vector<std::string_view> presetNames{match.query.displayName};
    for (const UheProduct& product : uheProducts()) {
        if (std::ranges::any_of(product.keys, [&](auto k) { return match.contains(k); })) {
            supportNames = product.supportNames;
            presetNames = product.presetNames;
            break;
        }
    }
    for (const std::string_view root : {"/Library", "~/Library"}) {
        addUheFolders(sink, root, supportNames, presetNames);
    }
}

// ---- Spectrasonics ------------------------------------------------------------

struct SpectrasonicsLibrary {
    std::string_view key;
    VendorFolder folder;
};

constexpr std::array<SpectrasonicsLibrary, 3> kSpectrasonicsLibraries{{
    {"keyscape",
     {"Keyscape STEAM Library", "/Users/Shared/Spectrasonics/STEAM/Keyscape",
      "Application Support/Spectrasonics/STEAM/Keyscape", kSampleLibraryAutoIncludeLimit}},
    {"trilian",
     {"Trilian STEAM Library", "/Users/Shared/Spectrasonics/STEAM/Trilian",
      "Application Support/Spectrasonics/STEAM/Trilian", kSampleLibraryAutoIncludeLimit}},
    {"stylus",
     {"Stylus RMX SAGE Library", "/Users/Shared/Spectrasonics/SAGE",
      "Application Support/Spectrasonics/SAGE", kSampleLibraryAutoIncludeLimit}},
}};

constexpr std::string_view kOmnisphereDefaultsPath =
    "/Users/Shared/Spectrasonics/STEAM/Omnisphere/Defaults";
constexpr std::string_view kOmnisphereWavetablesPath =
    "/Users/Shared/Spectrasonics/STEAM/Omnisphere/Wavetables";

// An older or partial install without the split layout: offer the library whole.
constexpr VendorFolder kOmnisphereWholeLibrary{
    "Omnisphere STEAM Library", "/Users/Shared/Spectrasonics/STEAM/Omnisphere",
    "Application Support/Spectrasonics/STEAM/Omnisphere", kSampleLibraryAutoIncludeLimit};

constexpr VendorFolder kOmnisphereDefaults{
    "Omnisphere Defaults", kOmnisphereDefaultsPath,
    "Application Support/Spectrasonics/STEAM/Omnisphere/Defaults", kSmallAutoIncludeLimit};

// The split layout after the defaults and the core-engine gate.
constexpr std::array<VendorFolder, 3> kOmnisphereLibraryParts{{
    {"Omnisphere Synth Wavetables (Required)", kOmnisphereWavetablesPath,
     "Application Support/Spectrasonics/STEAM/Omnisphere/Wavetables",
     kLargeLibraryAutoIncludeLimit},
    {"Omnisphere Factory Patches", "/Users/Shared/Spectrasonics/STEAM/Omnisphere/Settings Library",
     "Application Support/Spectrasonics/STEAM/Omnisphere/Settings Library",
     kLargeLibraryAutoIncludeLimit},
    {"Omnisphere Sampled Soundsources (Optional)",
     "/Users/Shared/Spectrasonics/STEAM/Omnisphere/Soundsources",
     "Application Support/Spectrasonics/STEAM/Omnisphere/Soundsources",
     kSampleLibraryAutoIncludeLimit},
}};

// The engine refuses to start without these, even when the sampled sound sources
// (often many gigabytes) stay behind.
constexpr std::array<std::string_view, 8> kOmnisphereCoreEngineFiles{
    "Soundsources/Factory/Core Soundsources/Synth Waveforms/Minimoog Raw Saw.db",
    "Soundsources/Factory/Core Soundsources/zmap.index",
    "Soundsources/Factory/Core Soundsources/version.txt",
    "Soundsources/Factory/Core Soundsources/Preferences.xml",
    "Soundsources/Factory/Core Library/Waveforms/Minimoog Raw Saw.db",
    "Soundsources/Factory/Core Library/Synth Waveforms/Minimoog Raw Saw.db",
    "Soundsources/Factory/Core Library/version.txt",
    "Soundsources/Factory/Core Library/zmap.index",
};

constexpr CoreEngineGate kOmnisphereCoreEngine{"Omnisphere Core Engine Data (Required)",
                                               "/Users/Shared/Spectrasonics/STEAM/Omnisphere",
                                               "Application Support/Spectrasonics/STEAM/Omnisphere",
                                               kOmnisphereCoreEngineFiles, "version.txt"};

void spectrasonics(const VendorMatch& match, VendorFolderSink& sink) {
    for (const SpectrasonicsLibrary& library : kSpectrasonicsLibraries) {
        if (match.contains(library.key)) {
            sink.add(library.folder);
            return;
        }
    }
    if (!sink.exists(kOmnisphereDefaultsPath) && !sink.exists(kOmnisphereWavetablesPath)) {
        sink.add(kOmnisphereWholeLibrary);
        return;
    }
    sink.add(kOmnisphereDefaults);
    sink.addCoreEngineGate(kOmnisphereCoreEngine);
    for (const VendorFolder& part : kOmnisphereLibraryParts) {
        sink.add(part);
    }
}

// ---- Arturia ------------------------------------------------------------------

constexpr VendorFolder kArturiaShared{"Arturia Shared Resources", "/Library/Arturia/Shared",
                                      "Arturia/Shared"};
constexpr VendorFolder kAllArturiaPresets{"All Arturia Presets", "/Library/Arturia/Presets",
                                          "Arturia/Presets", kSmallAutoIncludeLimit};
// A collection browser of every Arturia instrument: it wants all presets.
constexpr std::string_view kArturiaAllPresetsKey = "analog lab";

// True when a preset folder of the plug-in was identified (whether or not the
// adding step then keeps it).
bool addArturiaPresetFolder(const VendorMatch& match, const std::string& name,
                            VendorFolderSink& sink) {
    const CompanionAssetQuery& query = match.query;
    if (query.presetIndex == nullptr) {
        const std::string path = "/Library/Arturia/Presets/" + name;
        if (name.empty() || !sink.exists(path)) {
            return false;
        }
        const std::string title = name + " Presets";
        const std::string dest = "Arturia/Presets/" + name;
        sink.add({title, path, dest});
        return true;
    }
    std::vector<std::string_view> candidates{name, query.baseName};
    candidates.insert(candidates.end(), query.pluginNameCandidates.begin(),
                      query.pluginNameCandidates.end());
    for (const std::string_view candidate : candidates) {
        if (candidate.empty()) {
            continue;
        }
        const auto& byNorm = query.presetIndex->arturiaPresetsByNorm;
        const auto hit = byNorm.find(PresetDirectoryIndex::normalizeKey(candidate));
        if (hit != byNorm.end()) {
            const std::string title = hit->second.name + " Presets";
            const std::string dest = "Arturia/Presets/" + hit->second.name;
            sink.addLocal(title, hit->second.url, dest);
            return true;
        }
    }
    return false;
}

void arturia(const VendorMatch& match, VendorFolderSink& sink) {
    const std::string name = text::trimmed(match.query.displayName);
    if (!name.empty()) {
        const std::string title = name + " Resources";
        const std::string path = "/Library/Arturia/" + name;
        const std::string dest = "Arturia/" + name;
        sink.add({title, path, dest});
    }
    const bool foundPresetFolder = addArturiaPresetFolder(match, name, sink);
    sink.add(kArturiaShared);
    if (!foundPresetFolder || match.contains(kArturiaAllPresetsKey)) {
        sink.add(kAllArturiaPresets);
    }
}

// ---- KORG ---------------------------------------------------------------------

// Each KORG plug-in is a shell around a legacy VST engine kept in one of two places.
void korg(const VendorMatch& match, VendorFolderSink& sink) {
    const std::string product = paths::baseName(match.query.bundleName);
    const std::string support = "KORG " + product + " Support Data";
    const std::string engine = "KORG " + product + " Core Engine (.vst)";
    const std::string supportPath = "/Library/Application Support/KORG/" + product;
    const std::string supportDest = "Application Support/KORG/" + product;
    const std::string enginePath = "/Library/Audio/Plug-Ins/VST/" + product + ".vst";
    const std::string engineDest = "Audio/Plug-Ins/VST/" + product + ".vst";
    const std::string nestedPath = "/Library/Audio/Plug-Ins/VST/KORG/" + product + ".vst";
    const std::string nestedDest = "Audio/Plug-Ins/VST/KORG/" + product + ".vst";
    sink.add({support, supportPath, supportDest});
    sink.add({engine, enginePath, engineDest});
    sink.add({engine, nestedPath, nestedDest});
}

// ---- XLN Audio ----------------------------------------------------------------

struct XlnProduct {
    std::string_view key;
    std::string_view folderName;
};

// Tested in order: "addictive drums 2" before "addictive drums".
constexpr std::array<XlnProduct, 4> kXlnProducts{{
    {"addictive drums 2", "Addictive Drums 2"},
    {"addictive drums", "Addictive Drums"},
    {"addictive keys", "Addictive Keys"},
    {"rc-20", "RC-20 Retro Color"},
}};

void xlnAudio(const VendorMatch& match, VendorFolderSink& sink) {
    std::string product = text::trimmed(match.query.displayName);
    for (const XlnProduct& known : kXlnProducts) {
        if (match.contains(known.key)) {
            product = known.folderName;
            break;
        }
    }
    const std::string root = "/Library/Application Support/XLN Audio/" + product;
    const std::string dest = "Application Support/XLN Audio/" + product;
    const std::string appTitle = product + " App & Engine Data";
    const std::string appPath = root + "/App";
    const std::string appDest = dest + "/App";
    const std::string soundTitle = product + " Sound Data";
    const std::string soundPath = root + "/Sound Data";
    const std::string soundDest = dest + "/Sound Data";
    const std::string userTitle = product + " User Data";
    const std::string userPath = "~/Library/Application Support/" + product;
    const std::string userDest = "Application Support/" + product;
    sink.add({appTitle, appPath, appDest});
    sink.add({soundTitle, soundPath, soundDest, kSampleLibraryAutoIncludeLimit});
    sink.add({userTitle, userPath, userDest});
}

}  // namespace

// ---- The table ----------------------------------------------------------------

const std::vector<VendorRuleGroup>& vendorRuleGroups() {
    static const std::vector<VendorRuleGroup> groups{
        // 1 Serum 2 (before Serum: its match text also contains "serum")
        {.when = anyOf({"serum2", "serum 2"}),
         .folders = {{"Serum 2 Presets & Wavetables",
                      "/Library/Audio/Presets/Xfer Records/Serum 2 Presets",
                      "Audio/Presets/Xfer Records/Serum 2 Presets"},
                     // The user's settings: never overwrite the device's own copy.
                     {"Serum 2 Preferences", "~/Library/Preferences/Serum2Prefs.json",
                      "Preferences/Serum2Prefs.json", kDefaultAutoIncludeLimit, true}}},
        // 2 Serum
        {.when = anyOf({"serum"}),
         .folders = {{"Serum Presets, Tables & Skins",
                      "/Library/Audio/Presets/Xfer Records/Serum Presets",
                      "Audio/Presets/Xfer Records/Serum Presets"},
                     {"Serum User Presets", "~/Library/Audio/Presets/Xfer Records/Serum Presets",
                      "Audio/Presets/Xfer Records/Serum Presets"}}},
        // 3 Massive; its successors and unrelated "passive" names share the word
        {.when = anyOfExcept({"massive"}, {"massive x", "supermassive", "passive"}),
         .folders = {{"Massive Wavetables & Factory Sounds",
                      "/Library/Application Support/Native Instruments/Massive",
                      "Application Support/Native Instruments/Massive"},
                     {"Massive User Database & Templates",
                      "~/Library/Application Support/Native Instruments/Massive",
                      "Application Support/Native Instruments/Massive"}}},
        // 4 u-he
        {.when = anyOf({"u-he", "podolski", "repro", "zebra", "triplecheese", "diva", "hive",
                        "tyrell", "bazille"}),
         .special = uheFamily},
        // 5 Dexed
        {.when = anyOf({"dexed"}),
         .folders = {{"DX7 Cartridges",
                      "~/Library/Application Support/DigitalSuburban/Dexed/Cartridges",
                      "Application Support/DigitalSuburban/Dexed/Cartridges"}}},
        // 6 OB-Xf (before Surge: it is made by the Surge team)
        {.when = anyOf({"ob-xf", "obxf"}),
         .folders = {{"Patches & Themes", "/Library/Application Support/Surge Synth Team/OB-Xf",
                      "Application Support/Surge Synth Team/OB-Xf"},
                     {"User Patches", "~/Library/Application Support/Surge Synth Team/OB-Xf",
                      "Application Support/Surge Synth Team/OB-Xf"}}},
        // 7 Surge XT
        {.when = anyOf({"surge"}),
         .folders = {{"Patches & Wavetables", "/Library/Application Support/Surge XT",
                      "Application Support/Surge XT"}}},
        // 8 Valhalla
        {.when = anyOf({"valhalla"}),
         .folders = {{"User Presets", "/Library/Application Support/Valhalla DSP, LLC",
                      "Application Support/Valhalla DSP, LLC"},
                     {"User Presets", "~/Library/Application Support/Valhalla DSP, LLC",
                      "Application Support/Valhalla DSP, LLC"}}},
        // 9 GForce; Arturia also makes a Prophet, handled by its own group
        {.when = anyOf({"gforce"}) || anyOfExcept({"prophet"}, {"arturia"}),
         .folders = {{"Data & Factory Patches", "/Library/Application Support/GForce/Prophet 5",
                      "Application Support/GForce/Prophet 5"}}},
        // 10 Devious Machines
        {.when = anyOf({"texture", "devious"}),
         .folders = {{"Texture Content & Presets",
                      "/Library/Application Support/DeviousMachines/Texture",
                      "Application Support/DeviousMachines/Texture"}}},
        // 11 Spectrasonics
        {.when = anyOf({"omnisphere", "keyscape", "trilian", "stylus", "spectrasonics"}),
         .special = spectrasonics},
        // 12 Applied Acoustics Systems
        {.when = anyOf({"chromaphone", "applied acoustics"}),
         .folders = {{"Engine Bundle & Packs",
                      "/Library/Application Support/Applied Acoustics Systems/Chromaphone 3",
                      "Application Support/Applied Acoustics Systems/Chromaphone 3"}}},
        // 13 Spire
        {.when = anyOf({"spire", "revealsound"}),
         .folders = {{"Spire Factory Presets", "/Library/Audio/Sounds/Banks/RevealSound/Spire",
                      "Audio/Sounds/Banks/RevealSound/Spire"}}},
        // 14 Arturia
        {.when = anyOf({"arturia", "minimoog", "pigments"}), .special = arturia},
        // 15 KORG
        {.when = anyOf({"korg", "wavestation", "triton", "microkorg"}), .special = korg},
        // 16 Sylenth1
        {.when = anyOf({"sylenth", "lennardigital"}),
         .folders = {{"SoundBanks & Skins", "/Library/Application Support/LennarDigital/Sylenth1",
                      "Application Support/LennarDigital/Sylenth1"},
                     {"SoundBanks & Skins", "~/Library/Application Support/LennarDigital/Sylenth1",
                      "Application Support/LennarDigital/Sylenth1"}}},
        // 17 Vital
        {.when = anyOf({"vital"}),
         .folders = {{"Vital Library", "~/Music/Vital", "Application Support/Vital"}}},
        // 18 XLN Audio
        {.when = anyOf({"addictive drums", "addictive keys", "xlnaudio", "rc-20"}),
         .special = xlnAudio},
    };
    return groups;
}

}  // namespace tessavox
