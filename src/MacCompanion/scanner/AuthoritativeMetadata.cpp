#include "MacCompanion/scanner/AuthoritativeMetadata.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/ModuleDescription.hpp"
#include "MacCompanion/scanner/VendorNames.hpp"

namespace tessavox::MacPluginScanner {
namespace {

using nlohmann::json;

// Component lists longer than this are plug-in shells registering many
// unrelated units; their types say nothing about this bundle.
constexpr std::size_t kMaxComponentsDecidingCategory = 8;

constexpr std::array<std::string_view, 6> kEffectComponentTypes{"aufx", "aumf", "aumx",
                                                                "auol", "augn", "aumi"};

bool isArrayOfObjects(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); });
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

void addVendor(AuthoritativeMetadata& metadata, const std::string& vendor) {
    if (!metadata.vendor) {
        metadata.vendor = vendor;
    }
    metadata.vendorCandidates.push_back(vendor);
}

// "Sub Categories" lower-cased; anything but an array of strings gives none.
std::vector<std::string> classTags(const json& moduleClass) {
    const json* sub = member(moduleClass, "Sub Categories");
    if (sub == nullptr || !sub->is_array() ||
        !std::all_of(sub->begin(), sub->end(), [](const json& e) { return e.is_string(); })) {
        return {};
    }
    std::vector<std::string> tags;
    tags.reserve(sub->size());
    for (const auto& tag : *sub) {
        tags.push_back(text::lowercased(tag.get_ref<const std::string&>()));
    }
    return tags;
}

template <typename Predicate>
bool anyTag(const std::vector<std::string>& tags, Predicate predicate) {
    return std::any_of(tags.begin(), tags.end(), predicate);
}

// First letter of every space-separated word upper case, the rest lower case.
std::string capitalizingEachWord(std::string_view s) {
    std::u32string chars = text::toUtf32(s);
    bool wordStart = true;
    for (auto& c : chars) {
        const auto cp = static_cast<UChar32>(c);
        if (u_isUWhiteSpace(cp)) {
            wordStart = true;
            continue;
        }
        c = static_cast<char32_t>(wordStart ? u_totitle(cp) : u_tolower(cp));
        wordStart = false;
    }
    return text::toUtf8(chars);
}

// Reads one Info.plist's component list into `metadata`.
void inspectAudioComponents(const json* plist, bool allowOverrideAmbiguous, bool nameSaysEffect,
                            AuthoritativeMetadata& metadata) {
    if (plist == nullptr) {
        return;
    }
    const json* components = member(*plist, "AudioComponents");
    if (components == nullptr || !isArrayOfObjects(*components)) {
        return;
    }
    if (!components->empty()) {
        // "Maker: Product" in the first component only.
        const auto name = stringMember(components->front(), "name");
        const auto colon = name ? name->find(':') : std::string::npos;
        if (colon != std::string::npos) {
            const auto vendor = text::trimmed(std::string_view(*name).substr(0, colon));
            if (!vendor.empty()) {
                addVendor(metadata, vendor);
            }
            const auto plugin = text::trimmed(std::string_view(*name).substr(colon + 1));
            if (!plugin.empty()) {
                metadata.pluginNameCandidates.push_back(plugin);
            }
        }
    }
    if (components->size() > kMaxComponentsDecidingCategory ||
        (metadata.category != MacPluginCategory::unknown && !allowOverrideAmbiguous)) {
        return;
    }
    bool sawInstrumentType = false;
    bool sawEffectType = false;
    for (const auto& component : *components) {
        const auto type = stringMember(component, "type");
        if (!type) {
            continue;
        }
        if (*type == "aumu") {
            sawInstrumentType = true;
        } else if (std::find(kEffectComponentTypes.begin(), kEffectComponentTypes.end(), *type) !=
                   kEffectComponentTypes.end()) {
            sawEffectType = true;
        }
    }
    // An effect-like name breaks a tie between instrument and effect types.
    if (nameSaysEffect && sawEffectType) {
        metadata.category = MacPluginCategory::effect;
    } else if (sawInstrumentType) {
        metadata.category = MacPluginCategory::instrument;
    } else if (sawEffectType) {
        metadata.category = MacPluginCategory::effect;
    }
}

}  // namespace

bool baseNameSaysEffect(std::string_view baseName) {
    const auto lower = text::lowercased(baseName);
    return text::hasSuffix(lower, " fx") || text::hasSuffix(lower, " effect") ||
           text::hasSuffix(lower, " mfx") || text::hasPrefix(lower, "fx-");
}

bool applyModuleDescription(const json& moduleInfo, bool nameSaysEffect,
                            AuthoritativeMetadata& metadata) {
    if (const json* factory = member(moduleInfo, "Factory Info"); factory != nullptr) {
        if (const auto vendor = stringMember(*factory, "Vendor")) {
            const auto trimmedVendor = text::trimmed(*vendor);
            if (!trimmedVendor.empty()) {
                addVendor(metadata, trimmedVendor);
            }
        }
    }
    const json* classes = member(moduleInfo, "Classes");
    if (classes == nullptr || !isArrayOfObjects(*classes)) {
        return false;
    }
    bool sawInstrument = false;
    bool sawEffect = false;
    bool ambiguous = false;
    for (const auto& moduleClass : *classes) {
        if (stringMember(moduleClass, "Category") != "Audio Module Class") {
            continue;
        }
        if (const auto name = stringMember(moduleClass, "Name")) {
            auto trimmedName = text::trimmed(*name);
            if (!trimmedName.empty()) {
                metadata.pluginNameCandidates.push_back(std::move(trimmedName));
            }
        }
        const auto tags = classTags(moduleClass);
        const bool fxTag = anyTag(tags, [](const std::string& t) {
            return t == "fx" || text::hasPrefix(t, "fx|") || text::contains(t, "effect");
        });
        const bool instrumentLike = anyTag(tags, [](const std::string& t) {
            return t == "instrument" || text::hasPrefix(t, "instrument|") ||
                   text::contains(t, "synth") || text::contains(t, "sampler") ||
                   text::contains(t, "drum");
        });
        if (instrumentLike) {
            sawInstrument = true;
            ambiguous = ambiguous || fxTag;
        } else if (fxTag || anyTag(tags, [](const std::string& t) {
                       return text::contains(t, "analyzer") || text::contains(t, "mastering") ||
                              text::contains(t, "spatial");
                   })) {
            sawEffect = true;
        }
    }
    if (nameSaysEffect) {
        metadata.category = MacPluginCategory::effect;
    } else if (sawInstrument) {
        metadata.category = MacPluginCategory::instrument;
    } else if (sawEffect) {
        metadata.category = MacPluginCategory::effect;
    }
    return ambiguous;
}

AuthoritativeMetadata resolveAuthoritativeMetadata(
    const std::filesystem::path& bundleURL, std::string_view baseName, const json& plist,
    std::string_view bundleID, const std::optional<std::filesystem::path>& siblingComponentURL) {
    return resolveAuthoritativeMetadata(readModuleDescription(bundleURL), bundleURL, baseName, plist,
                                        bundleID, siblingComponentURL);
}

AuthoritativeMetadata resolveAuthoritativeMetadata(
    const std::optional<json>& moduleInfo, const std::filesystem::path& bundleURL,
    std::string_view baseName, const json& plist, std::string_view bundleID,
    const std::optional<std::filesystem::path>& siblingComponentURL) {
    AuthoritativeMetadata metadata;
    const bool nameSaysEffect = baseNameSaysEffect(baseName);

    bool ambiguous = false;
    if (moduleInfo) {
        ambiguous = applyModuleDescription(*moduleInfo, nameSaysEffect, metadata);
    }

    inspectAudioComponents(&plist, ambiguous, nameSaysEffect, metadata);
    if (siblingComponentURL) {
        const auto siblingPlist =
            readPropertyListDictionary(*siblingComponentURL / "Contents" / "Info.plist");
        if (siblingPlist) {
            inspectAudioComponents(&*siblingPlist, ambiguous, nameSaysEffect, metadata);
        }
    }

    if (auto vendor = inferVendorFromBundleID(bundleID)) {
        addVendor(metadata, *vendor);
    }
    if (auto vendor = inferVendorFromParentFolder(bundleURL)) {
        addVendor(metadata, *vendor);
    }
    return metadata;
}

std::optional<std::string> inferVendorFromBundleID(std::string_view identifier) {
    const auto pieces = text::splitNonEmpty(identifier, '.');
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    const auto piece = text::trimmed(pieces[1]);
    const auto key = text::lowercased(piece);
    if (key.empty() || isPlaceholderVendorKey(key)) {
        return std::nullopt;
    }
    if (const auto vendor = vendorForIdentifierKey(key)) {
        return std::string(*vendor);
    }
    const auto spaced = text::replacingAll(text::replacingAll(piece, "-", " "), "_", " ");
    // A component of only dashes and underscores names no one.
    if (text::trimmed(spaced).empty()) {
        return std::nullopt;
    }
    // A maker that wrote capitals chose its own spelling; keep it.
    if (key != piece) {
        return spaced;
    }
    return capitalizingEachWord(spaced);
}

std::optional<std::string> inferVendorFromParentFolder(const std::filesystem::path& bundleURL) {
    const std::filesystem::path bundle(paths::standardized(bundleURL));
    const auto folder = bundle.parent_path().filename().string();
    if (folder.empty() || isNonVendorFolderName(folder)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace tessavox::MacPluginScanner
