#include "support/BundleBuilder.hpp"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>

#include "support/MachOWriter.hpp"

namespace tessavox::fixtures {
namespace fs = std::filesystem;

namespace {

plist_t toPlist(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            plist_t d = plist_new_dict();
            for (const auto& [k, item] : v.items()) {
                plist_dict_set_item(d, k.c_str(), toPlist(item));
            }
            return d;
        }
        case nlohmann::json::value_t::array: {
            plist_t a = plist_new_array();
            for (const auto& item : v) {
                plist_array_append_item(a, toPlist(item));
            }
            return a;
        }
        case nlohmann::json::value_t::string:
            return plist_new_string(v.get_ref<const std::string&>().c_str());
        case nlohmann::json::value_t::boolean:
            return plist_new_bool(v.get<bool>() ? 1 : 0);
        case nlohmann::json::value_t::number_unsigned:
            return plist_new_uint(v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer:
            return plist_new_uint(static_cast<std::uint64_t>(v.get<std::int64_t>()));
        case nlohmann::json::value_t::number_float:
            return plist_new_real(v.get<double>());
        default:
            return plist_new_string("");
    }
}

}  // namespace

std::string writePropertyList(const nlohmann::json& value, bool binary) {
    std::unique_ptr<void, void (*)(plist_t)> root(toPlist(value), &plist_free);
    char* out = nullptr;
    uint32_t len = 0;
    if (binary) {
        plist_to_bin(root.get(), &out, &len);
    } else {
        plist_to_xml(root.get(), &out, &len);
    }
    std::string s(out ? out : "", out ? len : 0);
    std::free(out);
    return s;
}

fs::path buildBundle(const fs::path& folder, const BundleSpec& spec) {
    const fs::path bundle = folder / spec.bundleName;
    fs::create_directories(bundle / "Contents");
    if (spec.plist) {
        writeFileBytes(bundle / "Contents/Info.plist", writePropertyList(*spec.plist, spec.binaryPlist));
    }
    if (spec.executableName) {
        writeFileBytes(bundle / "Contents/MacOS" / *spec.executableName, spec.executableBytes);
    }
    if (spec.moduleInfo) {
        writeFileBytes(bundle / "Contents/Resources/moduleinfo.json", *spec.moduleInfo);
    }
    for (const auto& [rel, content] : spec.extraFiles) {
        writeFileBytes(bundle / rel, content);
    }
    return bundle;
}

}  // namespace tessavox::fixtures
