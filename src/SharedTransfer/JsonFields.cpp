/*
 * Turns received JSON text into checked C++ values for payload decoding. Text passes a nesting
 * scan, then the parser, then a check that the top level is an object; callers then look up a
 * field with present or required and pass the value to an as... converter. Failed checks throw
 * PayloadDecodeError with a sentence naming the payload or the key. The functions share no state.
 */
#include "SharedTransfer/JsonFields.hpp"

#include <limits>

namespace tessavox::TessavoxTransferProtocol::JsonFields {

namespace {

std::string quoted(std::string_view key) {
    return "'" + std::string(key) + "'";
}

}  // namespace

// Scans the raw text once without parsing it, counting open brackets outside strings. With limit
// 2, "[[1]]" passes, while "[[[" fails at the third opener.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string and brackets behind it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) {
                    return false;
                }
                break;
            case ']':
            case '}':
                // Unbalanced closers are the parser's to reject; never let them
                // buy extra depth for later openers.
                if (depth > 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

// The noun only fills in the error sentences. The depth check comes first, so text nested too
// deeply is refused before a value tree is built.
nlohmann::json parseObject(std::string_view bytes, std::string_view noun) {
    const std::string the = "The " + std::string(noun);
    if (!nestingWithin(bytes, kMaxNestingDepth)) {
        throw PayloadDecodeError(the + " is nested too deeply.");
    }
    // The parser also rejects invalid UTF-8 and unpaired surrogate escapes.
    nlohmann::json j = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error yields a discarded value. It is not an object either, so
    // testing it later would report the wrong reason.
    if (j.is_discarded()) {
        throw PayloadDecodeError(the + " is not valid JSON.");
    }
    requireObject(j, the + " is not a JSON object.");
    return j;
}

void requireObject(const nlohmann::json& j, std::string_view what) {
    if (!j.is_object()) {
        throw PayloadDecodeError(std::string(what));
    }
}

void throwMissing(std::string_view key) {
    throw PayloadDecodeError("The key " + quoted(key) + " is missing.");
}

void throwWrongType(std::string_view key) {
    throw PayloadDecodeError("The key " + quoted(key) + " has the wrong type.");
}

// For optional fields: an absent key and an explicit null both give nullptr. The pointer refers
// into the object and is valid only while that lives unchanged.
const nlohmann::json* present(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Unlike present, this tells the two cases apart: an absent key is reported as missing, a null as
// the wrong type. The reference points into the object.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throwMissing(key);
    }
    if (it->is_null()) {
        throwWrongType(key);
    }
    return *it;
}

std::string asString(const nlohmann::json& v, std::string_view key) {
    if (!v.is_string()) {
        throwWrongType(key);
    }
    return v.get<std::string>();
}

bool asBool(const nlohmann::json& v, std::string_view key) {
    if (!v.is_boolean()) {
        throwWrongType(key);
    }
    return v.get<bool>();
}

std::int64_t asInt64(const nlohmann::json& v, std::string_view key) {
    // The parser stores non-negative integers as unsigned; those above the
    // signed range do not fit. Floats (1.5, also 1e3) are not integers.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is refused here, where the cast would otherwise
        // turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throwWrongType(key);
        }
        return static_cast<std::int64_t>(u);
    }
    if (!v.is_number_integer()) {
        throwWrongType(key);
    }
    return v.get<std::int64_t>();
}

std::uint64_t asUInt64(const nlohmann::json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>();
    }
    // A signed integer reaches here from "-0" on the wire or from a value
    // built in code; only its non-negative values are byte counts.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0) {
        throwWrongType(key);
    }
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
}

// Integers are accepted too, so 3 gives 3.0; those beyond 2^53 may be rounded.
double asDouble(const nlohmann::json& v, std::string_view key) {
    if (!v.is_number()) {
        throwWrongType(key);
    }
    return v.get<double>();
}

// One element that is not a string, null included, fails the whole list, and the error names the
// list's key, not the position.
std::vector<std::string> asStringArray(const nlohmann::json& v, std::string_view key) {
    if (!v.is_array()) {
        throwWrongType(key);
    }
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        out.push_back(asString(element, key));
    }
    return out;
}

// As with arrays, a bad value is reported under the outer key, not under its own name.
CategoryMap asStringMap(const nlohmann::json& v, std::string_view key) {
    if (!v.is_object()) {
        throwWrongType(key);
    }
    CategoryMap out;
    for (const auto& [name, value] : v.items()) {
        out.emplace(name, asString(value, key));
    }
    return out;
}

}  // namespace tessavox::TessavoxTransferProtocol::JsonFields
