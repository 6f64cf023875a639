#pragma once
// The JSON payloads of the frames. Rules for every payload: absent optionals
// are left out (never null) and a reader takes a missing key or null as
// absent; a missing required key or a value of the wrong JSON type fails;
// unknown keys are ignored; unsigned 64-bit values are exact beyond 2^53.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "SharedTransfer/TransferProtocol.hpp"

namespace tessavox::TessavoxTransferProtocol {

// A payload that does not decode; what() names the offending key.
class PayloadDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using CategoryMap = std::map<std::string, std::string>;

struct HelloPayload {
    std::int64_t protocolVersion = 0;
    std::string deviceName;
    std::string deviceModel;
    std::string nonceHex;
    std::uint64_t freeDiskBytes = 0;
    std::vector<std::string> existingPluginBundles;

    bool operator==(const HelloPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static HelloPayload fromJson(const nlohmann::json& j);
};

struct AuthPayload {
    std::string macName;
    std::string pinProofHex;

    bool operator==(const AuthPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static AuthPayload fromJson(const nlohmann::json& j);
};

struct AuthResultPayload {
    bool ok = false;
    std::optional<std::string> message;

    bool operator==(const AuthResultPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static AuthResultPayload fromJson(const nlohmann::json& j);
};

struct TransferPlanPayload {
    std::string transferID;
    std::vector<std::string> pluginBundleNames;
    std::vector<std::string> displayNames;
    std::int64_t totalFiles = 0;
    std::uint64_t totalBytes = 0;
    std::optional<CategoryMap> pluginCategories;

    bool operator==(const TransferPlanPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static TransferPlanPayload fromJson(const nlohmann::json& j);
};

struct FileStartPayload {
    TransferRoot root = TransferRoot::plugins;
    std::string relativePath;
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool isSymlink = false;
    std::optional<std::string> symlinkTarget;
    std::optional<double> mtime;  // seconds since 1970
    bool executable = false;
    bool preserveIfExists = false;

    bool operator==(const FileStartPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static FileStartPayload fromJson(const nlohmann::json& j);
};

struct ProgressAckPayload {
    std::int64_t filesReceived = 0;
    std::uint64_t bytesReceived = 0;

    bool operator==(const ProgressAckPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static ProgressAckPayload fromJson(const nlohmann::json& j);
};

struct CompletePayload {
    std::vector<std::string> pluginBundleNames;
    std::int64_t totalFilesSent = 0;
    std::optional<CategoryMap> pluginCategories;

    bool operator==(const CompletePayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static CompletePayload fromJson(const nlohmann::json& j);
};

struct CompleteAckPayload {
    bool ok = false;
    std::vector<std::string> importedNames;
    std::int64_t totalFilesWritten = 0;
    std::vector<std::string> warnings;

    bool operator==(const CompleteAckPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static CompleteAckPayload fromJson(const nlohmann::json& j);
};

struct ErrorPayload {
    std::string message;

    bool operator==(const ErrorPayload&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static ErrorPayload fromJson(const nlohmann::json& j);
};

// Compact UTF-8 JSON bytes of a payload (invalid UTF-8 in strings is replaced,
// never thrown on).
template <typename Payload>
std::string encodePayload(const Payload& p) {
    return p.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parses and decodes; throws PayloadDecodeError on malformed JSON too.
nlohmann::json parsePayloadJson(std::string_view bytes);
template <typename Payload>
Payload decodePayload(std::string_view bytes) {
    return Payload::fromJson(parsePayloadJson(bytes));
}

}  // namespace tessavox::TessavoxTransferProtocol
