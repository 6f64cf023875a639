#pragma once
// Typed reading and writing of one JSON object's keys, shared by the payloads
// and the package manifest so both follow the same rules: a missing key or
// null is absent, a missing required key or a wrong JSON type throws
// PayloadDecodeError naming the key, unknown keys are never looked at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "SharedTransfer/Payloads.hpp"

namespace tessavox::TessavoxTransferProtocol::JsonFields {

// Deepest bracket nesting accepted before parsing. Payloads and the manifest
// need three levels; the limit keeps hostile input from exhausting the stack
// of the parser, the destructor or the writer.
inline constexpr int kMaxNestingDepth = 64;

// True when no '[' or '{' outside a string lies deeper than `limit`.
bool nestingWithin(std::string_view text, int limit);

// Parses one UTF-8 JSON object; anything else throws PayloadDecodeError
// whose sentence calls the document `noun` ("payload", "manifest").
nlohmann::json parseObject(std::string_view bytes, std::string_view noun);

// Throws PayloadDecodeError with `what` when `j` is not an object.
void requireObject(const nlohmann::json& j, std::string_view what);

[[noreturn]] void throwMissing(std::string_view key);
[[noreturn]] void throwWrongType(std::string_view key);

// The value under `key`, or nullptr when the key is missing or null.
const nlohmann::json* present(const nlohmann::json& object, std::string_view key);
// The value under `key`; a missing key or null throws.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key);

// Conversions of one present value; a wrong type throws naming `key`.
std::string asString(const nlohmann::json& v, std::string_view key);
bool asBool(const nlohmann::json& v, std::string_view key);
// A JSON integer that fits a signed 64-bit value (no fraction, no exponent).
std::int64_t asInt64(const nlohmann::json& v, std::string_view key);
// A non-negative JSON integer up to 2^64-1, exact.
std::uint64_t asUInt64(const nlohmann::json& v, std::string_view key);
// Any JSON number.
double asDouble(const nlohmann::json& v, std::string_view key);
std::vector<std::string> asStringArray(const nlohmann::json& v, std::string_view key);
CategoryMap asStringMap(const nlohmann::json& v, std::string_view key);

template <typename T, typename Convert>
T requiredField(const nlohmann::json& object, std::string_view key, Convert convert) {
    return convert(required(object, key), key);
}

template <typename T, typename Convert>
std::optional<T> optionalField(const nlohmann::json& object, std::string_view key,
                               Convert convert) {
    const nlohmann::json* v = present(object, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    return convert(*v, key);
}

// Writes `value` under `key` only when present: absent optionals are left
// out, never written as null.
template <typename T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

}  // namespace tessavox::TessavoxTransferProtocol::JsonFields
