/*
 * Translates identifier keys into vendor display names and recognises keys and folder names that
 * do not point to a vendor. The three tests are independent linear searches over constant tables,
 * with no shared mutable state, so they can run from several threads at once. Comparisons are
 * exact and case-sensitive, so callers have to pass keys in the lower-case spelling used by the
 * tables.
 */
#include "MacCompanion/scanner/VendorNames.hpp"

#include <algorithm>
#include <array>

namespace tessavox::MacPluginScanner {
namespace {

// Several spellings may lead to one name, as "uhe" and "u-he" do. Keys should stay unique, because
// the search stops at the first match. The array size has to follow the number of rows: a row too
// many does not compile, while a row too few leaves a value-initialised entry at the end.
constexpr std::array<VendorKey, 85> kVendorKeys{{
    {"spitfireaudio", "Spitfire Audio"},
    {"izotope", "iZotope"},
    {"acusticaudio", "Acustica Audio"},
    {"acustica", "Acustica Audio"},
    {"xfer", "Xfer Records"},
    {"xferrecords", "Xfer Records"},
    {"u-he", "u-he"},
    {"uhe", "u-he"},
    {"valhalladsp", "Valhalla DSP"},
    {"fabfilter", "FabFilter"},
    {"arturia", "Arturia"},
    {"native-instruments", "Native Instruments"},
    {"nativeinstruments", "Native Instruments"},
    {"spectrasonics", "Spectrasonics"},
    {"soundtoys", "Soundtoys"},
    {"waves", "Waves"},
    {"kilohearts", "Kilohearts"},
    {"plugin-alliance", "Plugin Alliance"},
    {"pluginalliance", "Plugin Alliance"},
    {"softube", "Softube"},
    {"uaudio", "Universal Audio"},
    {"universalaudio", "Universal Audio"},
    {"lennardigital", "LennarDigital"},
    {"oeksound", "oeksound"},
    {"cableguys", "Cableguys"},
    {"slatedigital", "Slate Digital"},
    {"neuraldsp", "Neural DSP"},
    {"babyaudio", "Baby Audio"},
    {"baby-audio", "Baby Audio"},
    {"cherryaudio", "Cherry Audio"},
    {"cherry", "Cherry Audio"},
    {"applied-acoustics", "Applied Acoustics Systems"},
    {"appliedacoustics", "Applied Acoustics Systems"},
    {"gforce", "GForce Software"},
    {"gforcesoftware", "GForce Software"},
    {"deviousmachines", "Devious Machines"},
    {"revealsound", "Reveal Sound"},
    {"surge-synth-team", "Surge Synth Team"},
    {"digitalsuburban", "Digital Suburban"},
    {"chowdsp", "Chowdhury DSP"},
    {"toguaudioline", "TAL Software"},
    {"tal-software", "TAL Software"},
    {"vital", "Vital Audio"},
    {"vitalaudio", "Vital Audio"},
    {"xlnaudio", "XLN Audio"},
    {"eventide", "Eventide"},
    {"eventideaudio", "Eventide"},
    {"output", "Output"},
    {"antares", "Antares"},
    {"celemony", "Celemony"},
    {"goodhertz", "Goodhertz"},
    {"klanghelm", "Klanghelm"},
    {"meldaproduction", "MeldaProduction"},
    {"minimalaudio", "Minimal Audio"},
    {"soniccharge", "Sonic Charge"},
    {"synapse-audio", "Synapse Audio"},
    {"synapseaudio", "Synapse Audio"},
    {"toontrack", "Toontrack"},
    {"ikmultimedia", "IK Multimedia"},
    {"steinberg", "Steinberg"},
    {"apple", "Apple"},
    {"tokyodawn", "Tokyo Dawn Labs"},
    {"tdr", "Tokyo Dawn Labs"},
    {"sonnox", "Sonnox"},
    {"ssl", "Solid State Logic"},
    {"solidstatelogic", "Solid State Logic"},
    {"brainworx", "Brainworx"},
    {"dmg", "DMG Audio"},
    {"dmgaudio", "DMG Audio"},
    {"newfangledaudio", "Newfangled Audio"},
    {"liquidsonics", "LiquidSonics"},
    {"relab", "Relab Development"},
    {"exponentialaudio", "Exponential Audio"},
    {"korg", "KORG"},
    {"roland", "Roland"},
    {"rolandcloud", "Roland"},
    {"moogmusic", "Moog Music"},
    {"audiothing", "AudioThing"},
    {"d16", "D16 Group"},
    {"d16group", "D16 Group"},
    {"sugar-bytes", "Sugar Bytes"},
    {"sugarbytes", "Sugar Bytes"},
    {"unfilteredaudio", "Unfiltered Audio"},
    {"uvisoundsource", "UVI"},
    {"uvi", "UVI"},
}};

// Written in lower case like the vendor keys; a capitalised spelling would not match.
constexpr std::array<std::string_view, 5> kPlaceholderKeys{"plugin", "yourcompany", "company",
                                                           "myplugin", "vst3"};

// Unlike the keys above, these are compared in the capitalisation shown, so "Components" matches
// and "components" does not.
constexpr std::array<std::string_view, 5> kNonVendorFolders{"VST3", "Components", "Plugins",
                                                            "Plug-Ins", "Work"};

// This application's staging folders ("TessavoxDrop-...") hold unpacked
// installers, never a vendor's plug-ins.
constexpr std::string_view kStagingFolderPrefix = "Tessavox";

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const VendorKey> vendorKeys() {
    return kVendorKeys;
}

// Only a whole key matches: "uhe" gives "u-he", while "UHE" and "uhe2" give nullopt. An unknown
// key is thus distinct from a known vendor, and the caller chooses the fallback.
std::optional<std::string_view> vendorForIdentifierKey(std::string_view key) {
    const auto* it = std::find_if(kVendorKeys.begin(), kVendorKeys.end(),
                                  [key](const VendorKey& entry) { return entry.key == key; });
    if (it == kVendorKeys.end()) {
        return std::nullopt;
    }
    return it->vendor;
}

// Compares the whole key, so "company" is a placeholder but "mycompany" is not.
bool isPlaceholderVendorKey(std::string_view key) {
    return std::find(kPlaceholderKeys.begin(), kPlaceholderKeys.end(), key) !=
           kPlaceholderKeys.end();
}

// The listed names must match in full, whereas the staging prefix matches any continuation: "Work"
// and "TessavoxDrop-1" are true, "Workshop" is false.
bool isNonVendorFolderName(std::string_view name) {
    return std::find(kNonVendorFolders.begin(), kNonVendorFolders.end(), name) !=
               kNonVendorFolders.end() ||
           name.starts_with(kStagingFolderPrefix);
}

}  // namespace tessavox::MacPluginScanner
