#pragma once
// Category and vendor from what the bundle itself declares (module
// description, Audio Unit component lists of its own plist and of its sibling
// component), then guessed from the bundle identifier and the parent folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox {

struct AuthoritativeMetadata {
    MacPluginCategory category = MacPluginCategory::unknown;
    std::optional<std::string> vendor;
    std::vector<std::string> vendorCandidates;
    std::vector<std::string> pluginNameCandidates;

    bool operator==(const AuthoritativeMetadata&) const = default;
};

namespace MacPluginScanner {

// `plist` is the bundle's own Info.plist (an object, possibly empty).
AuthoritativeMetadata resolveAuthoritativeMetadata(
    const std::filesystem::path& bundleURL, std::string_view baseName, const nlohmann::json& plist,
    std::string_view bundleID, const std::optional<std::filesystem::path>& siblingComponentURL);
// The same with the bundle's module description already read.
AuthoritativeMetadata resolveAuthoritativeMetadata(
    const std::optional<nlohmann::json>& moduleInfo, const std::filesystem::path& bundleURL,
    std::string_view baseName, const nlohmann::json& plist, std::string_view bundleID,
    const std::optional<std::filesystem::path>& siblingComponentURL);

// The module-description step on its own, for callers that already hold the
// parsed description (an object): fills the vendor, the plug-in name candidates
// and, when it has a "Classes" array, the category. Returns whether a class was
// both instrument-like and tagged as an effect (the Audio Unit type may then
// override the category).
bool applyModuleDescription(const nlohmann::json& moduleInfo, bool nameSaysEffect,
                            AuthoritativeMetadata& metadata);
// "Foo FX", "Foo Effect", "Foo MFX", "FX-Foo" (any case).
bool baseNameSaysEffect(std::string_view baseName);

std::optional<std::string> inferVendorFromBundleID(std::string_view identifier);
std::optional<std::string> inferVendorFromParentFolder(const std::filesystem::path& bundleURL);

}  // namespace MacPluginScanner
}  // namespace tessavox
