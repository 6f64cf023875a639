/*
 * Turns a package manifest into JSON text and back. Writing runs from encoded() through toJson(),
 * which calls the entry's toJson() once per plug-in; reading runs from decode() through
 * parseObject() to fromJson(), which does the same per array element. Both directions must use the
 * same key names and value types. A bad field in one entry throws PayloadDecodeError out of the
 * whole decode, so the caller never gets a partly filled manifest.
 */
#include "SharedTransfer/PackageManifest.hpp"

#include "SharedTransfer/JsonFields.hpp"
#include "SharedTransfer/Payloads.hpp"

namespace tessavox::TessavoxTransferProtocol {

using JsonFields::asBool;
using JsonFields::asDouble;
using JsonFields::asInt64;
using JsonFields::asString;
using JsonFields::asUInt64;
using JsonFields::optionalField;
using JsonFields::putOptional;
using JsonFields::requiredField;
using nlohmann::json;

json PackagePluginEntry::toJson() const {
    json j{{"displayName", displayName},
           {"bundleName", bundleName},
           {"assetFileCount", assetFileCount},
           {"totalBytes", totalBytes}};
    // Left out when unset, so false stays distinct from unknown after a round trip.
    putOptional(j, "isInstrument", isInstrument);
    putOptional(j, "category", category);
    putOptional(j, "vendorName", vendorName);
    return j;
}

PackagePluginEntry PackagePluginEntry::fromJson(const json& j) {
    JsonFields::requireObject(j, "A plug-in entry of the manifest is not a JSON object.");
    PackagePluginEntry e;
    e.displayName = requiredField<std::string>(j, "displayName", asString);
    e.bundleName = requiredField<std::string>(j, "bundleName", asString);
    e.isInstrument = optionalField<bool>(j, "isInstrument", asBool);
    e.category = optionalField<std::string>(j, "category", asString);
    e.vendorName = optionalField<std::string>(j, "vendorName", asString);
    e.assetFileCount = requiredField<std::int64_t>(j, "assetFileCount", asInt64);
    e.totalBytes = requiredField<std::uint64_t>(j, "totalBytes", asUInt64);
    return e;
}

json PackageManifest::toJson() const {
    // Starts as an array, not null: with no plug-ins a null would be written, and fromJson()
    // treats null as a missing required key.
    json entries = json::array();
    for (const auto& entry : plugins) {
        entries.push_back(entry.toJson());
    }
    return json{{"schemaVersion", schemaVersion},
                {"createdAt", createdAt},
                {"sourceMacName", sourceMacName},
                {"plugins", std::move(entries)}};
}

PackageManifest PackageManifest::fromJson(const json& j) {
    // parseObject() already ensures this for decode(); the check is for callers that pass parsed
    // JSON directly.
    JsonFields::requireObject(j, "The manifest is not a JSON object.");
    PackageManifest m;
    m.schemaVersion = requiredField<std::int64_t>(j, "schemaVersion", asInt64);
    m.createdAt = requiredField<double>(j, "createdAt", asDouble);
    m.sourceMacName = requiredField<std::string>(j, "sourceMacName", asString);
    const json& entries = JsonFields::required(j, "plugins");
    if (!entries.is_array()) {
        JsonFields::throwWrongType("plugins");
    }
    m.plugins.reserve(entries.size());
    for (const auto& entry : entries) {
        m.plugins.push_back(PackagePluginEntry::fromJson(entry));
    }
    return m;
}

// A name with invalid bytes comes back from decode() with U+FFFD in their place, so it no longer
// equals the one written.
std::string PackageManifest::encoded() const {
    // nlohmann's objects are ordered maps, so the keys come out sorted.
    // Names from the Mac's disk may hold invalid UTF-8; replace rather than
    // fail the whole export over one name.
    return toJson().dump(2, ' ', false, json::error_handler_t::replace);
}

PackageManifest PackageManifest::decode(std::string_view bytes) {
    return fromJson(JsonFields::parseObject(bytes, "manifest"));
}

}  // namespace tessavox::TessavoxTransferProtocol
