/*
 * Converts the transfer messages between C++ structs and JSON. Received bytes go through
 * parsePayloadJson() first, then to the fromJson() of the payload type the caller expects, since
 * the JSON written here carries no type of its own. Every fromJson() checks for an object, then
 * reads its keys into a local struct; the first bad key throws PayloadDecodeError and nothing is
 * returned. Every toJson() writes the required fields even when empty and leaves out unset
 * optionals, which matches what fromJson() demands.
 */
#include "SharedTransfer/Payloads.hpp"

#include "SharedTransfer/JsonFields.hpp"

namespace tessavox::TessavoxTransferProtocol {

using JsonFields::asBool;
using JsonFields::asDouble;
using JsonFields::asInt64;
using JsonFields::asString;
using JsonFields::asStringArray;
using JsonFields::asStringMap;
using JsonFields::asUInt64;
using JsonFields::optionalField;
using JsonFields::putOptional;
using JsonFields::requiredField;
using nlohmann::json;

namespace {

void requirePayloadObject(const json& j) {
    JsonFields::requireObject(j, "The payload is not a JSON object.");
}

// Has the (value, key) shape of the JsonFields converters, so requiredField can call it. A number
// fails in asString() with the wrong-type error; an unrecognised string fails here. The sentence
// names 'root' whatever `key` is, so reading a second key this way needs another text.
TransferRoot asRoot(const json& v, std::string_view key) {
    const auto root = transferRootFromRawValue(asString(v, key));
    if (!root) {
        throw PayloadDecodeError("The key 'root' must be \"plugins\" or \"library\".");
    }
    return *root;
}

}  // namespace

// Checks only the syntax and that the top level is an object; the keys are checked later by the
// payload's fromJson().
nlohmann::json parsePayloadJson(std::string_view bytes) {
    return JsonFields::parseObject(bytes, "payload");
}

json HelloPayload::toJson() const {
    return json{
        {"protocolVersion", protocolVersion}, {"deviceName", deviceName},
        {"deviceModel", deviceModel},         {"nonceHex", nonceHex},
        {"freeDiskBytes", freeDiskBytes},     {"existingPluginBundles", existingPluginBundles}};
}

HelloPayload HelloPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    HelloPayload p;
    p.protocolVersion = requiredField<std::int64_t>(j, "protocolVersion", asInt64);
    p.deviceName = requiredField<std::string>(j, "deviceName", asString);
    p.deviceModel = requiredField<std::string>(j, "deviceModel", asString);
    // Kept character for character: computePINProof() hashes this text, not the bytes it encodes,
    // so even a change of letter case would give another proof.
    p.nonceHex = requiredField<std::string>(j, "nonceHex", asString);
    // Read as unsigned, so -1 throws here and cannot wrap to a huge free space.
    p.freeDiskBytes = requiredField<std::uint64_t>(j, "freeDiskBytes", asUInt64);
    p.existingPluginBundles =
        requiredField<std::vector<std::string>>(j, "existingPluginBundles", asStringArray);
    return p;
}

json AuthPayload::toJson() const {
    return json{{"macName", macName}, {"pinProofHex", pinProofHex}};
}

AuthPayload AuthPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    AuthPayload p;
    p.macName = requiredField<std::string>(j, "macName", asString);
    // Neither length nor hex digits are checked here; verifyPINProof() folds upper case and
    // returns false for any length but 64.
    p.pinProofHex = requiredField<std::string>(j, "pinProofHex", asString);
    return p;
}

json AuthResultPayload::toJson() const {
    json j{{"ok", ok}};
    putOptional(j, "message", message);
    return j;
}

AuthResultPayload AuthResultPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    AuthResultPayload p;
    p.ok = requiredField<bool>(j, "ok", asBool);
    p.message = optionalField<std::string>(j, "message", asString);
    return p;
}

json TransferPlanPayload::toJson() const {
    json j{{"transferID", transferID},
           {"pluginBundleNames", pluginBundleNames},
           {"displayNames", displayNames},
           {"totalFiles", totalFiles},
           {"totalBytes", totalBytes}};
    putOptional(j, "pluginCategories", pluginCategories);
    return j;
}

TransferPlanPayload TransferPlanPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    TransferPlanPayload p;
    p.transferID = requiredField<std::string>(j, "transferID", asString);
    p.pluginBundleNames =
        requiredField<std::vector<std::string>>(j, "pluginBundleNames", asStringArray);
    // Read independently of pluginBundleNames: two bundle names with three display names still
    // decode, so code that pairs the lists must compare their sizes first.
    p.displayNames = requiredField<std::vector<std::string>>(j, "displayNames", asStringArray);
    p.totalFiles = requiredField<std::int64_t>(j, "totalFiles", asInt64);
    p.totalBytes = requiredField<std::uint64_t>(j, "totalBytes", asUInt64);
    p.pluginCategories = optionalField<CategoryMap>(j, "pluginCategories", asStringMap);
    return p;
}

json FileStartPayload::toJson() const {
    json j{{"root", rawValue(root)},
           {"relativePath", relativePath},
           {"size", size},
           {"isDirectory", isDirectory},
           {"isSymlink", isSymlink},
           {"executable", executable},
           {"preserveIfExists", preserveIfExists}};
    putOptional(j, "symlinkTarget", symlinkTarget);
    putOptional(j, "mtime", mtime);
    return j;
}

FileStartPayload FileStartPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    FileStartPayload p;
    p.root = requiredField<TransferRoot>(j, "root", asRoot);
    // Taken as sent: "../x" decodes, and safeDestinationURL() is what refuses it.
    p.relativePath = requiredField<std::string>(j, "relativePath", asString);
    p.size = requiredField<std::uint64_t>(j, "size", asUInt64);
    p.isDirectory = requiredField<bool>(j, "isDirectory", asBool);
    p.isSymlink = requiredField<bool>(j, "isSymlink", asBool);
    // Not tied to isSymlink: a link without a target decodes, as does a target on a plain file, so
    // the receiver has to test both fields.
    p.symlinkTarget = optionalField<std::string>(j, "symlinkTarget", asString);
    p.mtime = optionalField<double>(j, "mtime", asDouble);
    p.executable = requiredField<bool>(j, "executable", asBool);
    p.preserveIfExists = requiredField<bool>(j, "preserveIfExists", asBool);
    return p;
}

json ProgressAckPayload::toJson() const {
    return json{{"filesReceived", filesReceived}, {"bytesReceived", bytesReceived}};
}

ProgressAckPayload ProgressAckPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    ProgressAckPayload p;
    // Signed, unlike the byte count below: -1 files decodes, -1 bytes throws.
    p.filesReceived = requiredField<std::int64_t>(j, "filesReceived", asInt64);
    p.bytesReceived = requiredField<std::uint64_t>(j, "bytesReceived", asUInt64);
    return p;
}

json CompletePayload::toJson() const {
    json j{{"pluginBundleNames", pluginBundleNames}, {"totalFilesSent", totalFilesSent}};
    putOptional(j, "pluginCategories", pluginCategories);
    return j;
}

CompletePayload CompletePayload::fromJson(const json& j) {
    requirePayloadObject(j);
    CompletePayload p;
    p.pluginBundleNames =
        requiredField<std::vector<std::string>>(j, "pluginBundleNames", asStringArray);
    p.totalFilesSent = requiredField<std::int64_t>(j, "totalFilesSent", asInt64);
    // A missing key or null gives nullopt, while {} gives a present, empty map.
    p.pluginCategories = optionalField<CategoryMap>(j, "pluginCategories", asStringMap);
    return p;
}

json CompleteAckPayload::toJson() const {
    return json{{"ok", ok},
                {"importedNames", importedNames},
                {"totalFilesWritten", totalFilesWritten},
                {"warnings", warnings}};
}

CompleteAckPayload CompleteAckPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    CompleteAckPayload p;
    p.ok = requiredField<bool>(j, "ok", asBool);
    p.importedNames = requiredField<std::vector<std::string>>(j, "importedNames", asStringArray);
    p.totalFilesWritten = requiredField<std::int64_t>(j, "totalFilesWritten", asInt64);
    // Required even when there is nothing to warn about: toJson() writes [], and a missing key
    // throws.
    p.warnings = requiredField<std::vector<std::string>>(j, "warnings", asStringArray);
    return p;
}

json ErrorPayload::toJson() const {
    // The outer braces make this one pair an object. json{"message", message} would be a
    // two-element array, which fromJson() refuses.
    return json{{"message", message}};
}

ErrorPayload ErrorPayload::fromJson(const json& j) {
    requirePayloadObject(j);
    ErrorPayload p;
    p.message = requiredField<std::string>(j, "message", asString);
    return p;
}

}  // namespace tessavox::TessavoxTransferProtocol
