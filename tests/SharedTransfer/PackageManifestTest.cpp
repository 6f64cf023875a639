/*
 * Checks the JSON form of a package manifest in both directions: what encoding writes, and what
 * decoding accepts or refuses. A shared sample holds one entry with its optional fields set and
 * one without, so the same manifest serves the round trip, the left-out keys and the required-key
 * checks. Refusals must surface as PayloadDecodeError, also when the text isn't JSON at all.
 */
#include "SharedTransfer/PackageManifest.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SharedTransfer/Payloads.hpp"

namespace tessavox::TessavoxTransferProtocol {
namespace {

using nlohmann::json;

// The second size, 2^53 + 1 = 9007199254740993, has no exact double; a size that passed through
// floating point would come back as ...992 and fail the round trip.
PackageManifest sampleManifest() {
    PackageManifest m;
    m.createdAt = 789'012'345.678;
    m.sourceMacName = "Studio Mac";
    m.plugins.push_back({"Synth", "Synth.vst3", true, "instrument", "Vendor", 12, UINT64_MAX});
    m.plugins.push_back({"Delay", "Delay.component", std::nullopt, std::nullopt, std::nullopt, 0,
                         (std::uint64_t{1} << 53) + 1});
    return m;
}

// Positions of `keys` in `text`, in the order given; -1 for a missing key.
std::vector<std::ptrdiff_t> positions(const std::string& text,
                                      const std::vector<std::string>& keys) {
    std::vector<std::ptrdiff_t> out;
    for (const auto& key : keys) {
        // The quotes keep a key from matching inside a longer word. Only the first occurrence
        // counts, so callers must cut the text to where that is the right one.
        const auto at = text.find("\"" + key + "\"");
        out.push_back(at == std::string::npos ? -1 : static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

TEST(PackageManifestTest, EncodedIsPrettyWithSortedKeysAndRoundTrips) {
    const PackageManifest m = sampleManifest();
    const std::string text = m.encoded();
    EXPECT_NE(text.find('\n'), std::string::npos);

    const auto top = positions(text, {"createdAt", "plugins", "schemaVersion", "sourceMacName"});
    EXPECT_TRUE(std::is_sorted(top.begin(), top.end())) << text;
    // Together with the sorted check this proves that no key is missing: a -1 at the front fails
    // here, and a -1 after a found key breaks the ascending order.
    EXPECT_GE(top.front(), 0);
    // The slice runs to the end of the text, not of the entry. The lookups still land in the first
    // entry because it carries all seven keys.
    const std::string firstEntry = text.substr(text.find('{', text.find("\"plugins\"")));
    const auto entry =
        positions(firstEntry, {"assetFileCount", "bundleName", "category", "displayName",
                               "isInstrument", "totalBytes", "vendorName"});
    EXPECT_TRUE(std::is_sorted(entry.begin(), entry.end())) << text;
    EXPECT_GE(entry.front(), 0);

    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    EXPECT_EQ(PackageManifest::decode(text), m);
}

TEST(PackageManifestTest, UnknownCategoryAndVendorLeaveTheirKeysOut) {
    const json j = json::parse(sampleManifest().encoded());
    const json& entry = j.at("plugins").at(1);
    EXPECT_FALSE(entry.contains("isInstrument"));
    EXPECT_FALSE(entry.contains("category"));
    EXPECT_FALSE(entry.contains("vendorName"));
    // Four keys remain: displayName, bundleName, assetFileCount and totalBytes. The count also
    // catches an unexpected extra key.
    EXPECT_EQ(entry.size(), 4U);
    EXPECT_EQ(j.at("schemaVersion"), 1);
}

TEST(PackageManifestTest, EveryRequiredKeyIsRequired) {
    const json good = json::parse(sampleManifest().encoded());
    for (const char* key : {"schemaVersion", "createdAt", "sourceMacName", "plugins"}) {
        // A fresh copy for each key, so that exactly one is missing when decoding fails.
        json j = good;
        j.erase(key);
        EXPECT_THROW((void)PackageManifest::decode(j.dump()), PayloadDecodeError) << key;
    }
    for (const char* key : {"displayName", "bundleName", "assetFileCount", "totalBytes"}) {
        json j = good;
        j["plugins"][0].erase(key);
        EXPECT_THROW((void)PackageManifest::decode(j.dump()), PayloadDecodeError) << key;
    }
    // An explicit null in an optional field reads the same as an absent key, although encoding
    // doesn't write nulls.
    json nulls = good;
    nulls["plugins"][0]["isInstrument"] = nullptr;
    nulls["plugins"][0]["vendorName"] = nullptr;
    const auto decoded = PackageManifest::decode(nulls.dump());
    EXPECT_FALSE(decoded.plugins[0].isInstrument.has_value());
    EXPECT_FALSE(decoded.plugins[0].vendorName.has_value());
}

TEST(PackageManifestTest, MalformedManifestsDoNotDecode) {
    // Each object here has a single fault, such as a fractional schemaVersion or a totalBytes of
    // -1, so no other rule can cause the refusal.
    const char* cases[] = {
        R"({"schemaVersion":1,"createdAt":"today","sourceMacName":"M","plugins":[]})",
        R"({"schemaVersion":1.5,"createdAt":0,"sourceMacName":"M","plugins":[]})",
        R"({"schemaVersion":1,"createdAt":0,"sourceMacName":"M","plugins":{}})",
        R"({"schemaVersion":1,"createdAt":0,"sourceMacName":"M","plugins":["Synth"]})",
        // One case split over two lines.
        (R"({"schemaVersion":1,"createdAt":0,"sourceMacName":"M","plugins":[{"displayName":"S",)"
         R"("bundleName":"S.vst3","assetFileCount":0,"totalBytes":-1}]})"),
        "[]",
        "",
    };
    for (const char* text : cases) {
        EXPECT_THROW((void)PackageManifest::decode(text), PayloadDecodeError) << text;
    }
    // Keys in any order, any whitespace, unknown keys ignored.
    EXPECT_NO_THROW((void)PackageManifest::decode(
        " {\n\"plugins\" : [ ] ,\"x\":[1], \"sourceMacName\":\"M\",\"createdAt\":1,"
        "\"schemaVersion\":1}\n"));
}

}  // namespace
}  // namespace tessavox::TessavoxTransferProtocol
