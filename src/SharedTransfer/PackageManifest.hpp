#pragma once
// The manifest of a .tessavox package ("manifest.json" at its top level).
// Written pretty-printed with sorted keys; `createdAt` is seconds since
// 2001-01-01 00:00:00 UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessavox::TessavoxTransferProtocol {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffsetSeconds = 978'307'200.0;

struct PackagePluginEntry {
    std::string displayName;
    std::string bundleName;
    std::optional<bool> isInstrument;
    std::optional<std::string> category;
    std::optional<std::string> vendorName;
    std::int64_t assetFileCount = 0;
    std::uint64_t totalBytes = 0;

    bool operator==(const PackagePluginEntry&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static PackagePluginEntry fromJson(const nlohmann::json& j);
};

struct PackageManifest {
    std::int64_t schemaVersion = 1;
    double createdAt = 0;
    std::string sourceMacName;
    std::vector<PackagePluginEntry> plugins;

    bool operator==(const PackageManifest&) const = default;
    [[nodiscard]] nlohmann::json toJson() const;
    static PackageManifest fromJson(const nlohmann::json& j);
    // Pretty-printed, keys sorted.
    [[nodiscard]] std::string encoded() const;
    // Throws PayloadDecodeError.
    static PackageManifest decode(std::string_view bytes);
};

}  // namespace tessavox::TessavoxTransferProtocol
