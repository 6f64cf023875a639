/*
 * Turns property list bytes into a JSON tree that owns its data. parsePropertyList lets libplist
 * build its node tree, then convert and convertDict call each other down through it, copying each
 * value, before the node tree is freed. readPropertyListDictionary puts file checks in front of
 * that and accepts only a dictionary at the root.
 */
#include "MacCompanion/platform/PropertyList.hpp"

#include <plist/plist.h>

#include <memory>
#include <string_view>

#include "MacCompanion/platform/Paths.hpp"

namespace tessavox {

namespace {

// Bounds the recursion, so a deeply nested file cannot exhaust the stack. The root is depth 0; a
// container at depth 64 still appears, but empty.
constexpr int kMaxDepth = 64;
constexpr std::string_view kBinaryPropertyListMagic = "bplist00";

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

nlohmann::json convert(plist_t node, int depth);

nlohmann::json convertDict(plist_t node, int depth) {
    nlohmann::json obj = nlohmann::json::object();
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it) {
        return obj;
    }
    // A null key marks the end of the dictionary. The key is a copy to be freed on each pass,
    // while the value still belongs to the node tree and must not be freed.
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) {
            break;
        }
        std::string k(key);
        std::free(key);
        if (value && depth < kMaxDepth) {
            nlohmann::json v = convert(value, depth + 1);
            // A value of an unsupported type drops only its own entry; its siblings stay.
            if (!v.is_discarded()) {
                obj[k] = std::move(v);
            }
        }
    }
    std::free(it);
    return obj;
}

nlohmann::json convert(plist_t node, int depth) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT:
            return convertDict(node, depth);
        case PLIST_ARRAY: {
            nlohmann::json arr = nlohmann::json::array();
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n && depth < kMaxDepth; ++i) {
                nlohmann::json v = convert(plist_array_get_item(node, i), depth + 1);
                if (!v.is_discarded()) {
                    arr.push_back(std::move(v));
                }
            }
            return arr;
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            std::string out = s ? s : "";
            std::free(s);
            return out;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b != 0;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return v;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return d;
        }
        case PLIST_DATE: {
            int32_t sec = 0;
            int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Joins whole seconds and microseconds: 10 and 500000 give 10.5.
            return static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
        }
        case PLIST_DATA: {
            char* data = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &data, &len);
            // A null buffer counts as length zero, giving an empty binary value.
            std::vector<std::uint8_t> bytes(data, data + (data ? len : 0));
            std::free(data);
            return nlohmann::json::binary(std::move(bytes));
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            return v;
        }
        default:
            // Discarded serves as the "no value" mark, distinct from a JSON null; containers skip
            // it and parsePropertyList turns it into nullopt.
            return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

}  // namespace

std::optional<nlohmann::json> parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxPropertyListBytes) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    // Only the two encodings an Info.plist or a tool's output comes in. Newer
    // libplist's plist_from_memory also reads OpenStep and JSON, where a bare
    // word is a valid plist, so the reader is chosen here by the leading bytes.
    const auto length = static_cast<uint32_t>(bytes.size());
    if (bytes.starts_with(kBinaryPropertyListMagic)) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        plist_from_xml(bytes.data(), length, &root);
    }
    if (!root) {
        return std::nullopt;
    }
    // Owns the node tree from here on, so it is freed on each return and also if the conversion
    // throws.
    PlistPtr guard(root, &plist_free);
    nlohmann::json j = convert(root, 0);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

std::optional<nlohmann::json> readPropertyListDictionary(const std::filesystem::path& file) {
    // Follows links, and turns away folders, devices and FIFOs before anything is opened.
    if (!paths::isRegularFile(file)) {
        return std::nullopt;
    }
    // The extra byte reveals an oversized file: anything above 8388608 bytes comes back as
    // 8388609, which parsePropertyList rejects. Reading just the limit would make a cut-off file
    // look whole.
    auto bytes = paths::readFilePrefix(file, kMaxPropertyListBytes + 1);
    if (!bytes) {
        return std::nullopt;
    }
    auto j = parsePropertyList(*bytes);
    if (!j || !j->is_object()) {
        return std::nullopt;
    }
    return j;
}

std::optional<std::string> plistString(const nlohmann::json& dict, std::string_view key) {
    if (!dict.is_object()) {
        return std::nullopt;
    }
    auto it = dict.find(key);
    // A value of another type is not converted: a version stored as a number gives nullopt, not
    // its text.
    if (it == dict.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace tessavox
