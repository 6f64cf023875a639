#pragma once
// Builds plug-in bundles (.vst3 / .component folders) for tests and the sample
// library: Info.plist in XML or binary form, an executable, an optional module
// description and any extra files.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessavox::fixtures {

struct BundleSpec {
    std::string bundleName;  // "Serum.vst3"
    // Info.plist content as a JSON object; nullopt writes no Info.plist.
    std::optional<nlohmann::json> plist = nlohmann::json::object();
    bool binaryPlist = false;
    // Written to Contents/MacOS/<executableName> when set.
    std::optional<std::string> executableName;
    std::string executableBytes;
    // Raw text of Contents/Resources/moduleinfo.json when set.
    std::optional<std::string> moduleInfo;
    // Further files: path relative to the bundle folder, content.
    std::vector<std::pair<std::string, std::string>> extraFiles;
};

// Creates folder/bundleName and returns its path.
std::filesystem::path buildBundle(const std::filesystem::path& folder, const BundleSpec& spec);

// A property list in XML or binary form from a JSON tree (objects, arrays,
// strings, integers, reals, booleans).
std::string writePropertyList(const nlohmann::json& value, bool binary);

}  // namespace tessavox::fixtures
