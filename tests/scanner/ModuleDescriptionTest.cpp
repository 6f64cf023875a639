/*
 * Tests the reading of a bundle's module description in two layers: parseJSON5, which accepts JSON
 * plus comments and trailing commas, and readModuleDescription, which finds the text in a bundle
 * and adds limits on size and type. Rejected input gives nullopt in both.
 */
#include "MacCompanion/scanner/ModuleDescription.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

using nlohmann::json;

struct Json5Case {
    const char* name;
    std::string text;
    std::optional<json> expected;  // nullopt: rejected
};

// Opening brackets followed by as many closing ones: nested(3) is "[[[]]]".
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ModuleDescription, ParsesJson5CommentsAndTrailingCommasOnly) {
    // In the expected values, json{1} is the array [1], not the number. Strings are the main trap
    // here: commas, brackets and comment markers inside them must survive unchanged, and 300
    // brackets in a string pass although the nesting limit is 128.
    const std::vector<Json5Case> cases{
        {"line and block comments", "// head\n{\"a\": 1 /* note */}", json{{"a", 1}}},
        {"trailing commas", "{\"a\": [1, 2,], }", json{{"a", {1, 2}}}},
        {"comment between comma and bracket", "[1, /* gone */ // too\n ]", json{1}},
        {"comma and bracket inside a string", R"({"a": ",}", "b": ",]"})",
         json{{"a", ",}"}, {"b", ",]"}}},
        {"escaped quote keeps the string open", R"({"a": "x\",]", "b": [1,],})",
         json{{"a", "x\",]"}, {"b", {1}}}},
        {"comment markers inside a string", R"({"a": "//not /* a comment"})",
         json{{"a", "//not /* a comment"}}},
        {"quote inside a comment", "{\"a\": 1, // say \"hi\n}", json{{"a", 1}}},
        {"brackets in strings do not count as nesting",
         "{\"a\": \"" + std::string(300, '[') + "\"}", json{{"a", std::string(300, '[')}}},
        {"nesting at the limit", nested(128), json::parse(nested(128))},
        {"nesting beyond the limit", nested(129), std::nullopt},
        {"deep nesting never reaches the parser", std::string(100000, '['), std::nullopt},
        {"comma without a value before it", "[,]", std::nullopt},
        {"double comma", R"({"a": 1,,})", std::nullopt},
        {"unterminated comment", "{\"a\": 1} /* open", std::nullopt},
        {"unterminated string with escape", "{\"a\": \"x\\", std::nullopt},
        {"empty", "", std::nullopt},
        {"not JSON", "Instrument|Synth", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseJSON5(c.text), c.expected) << c.name;
    }
}

// Regression: a line comment ended by a carriage return (or a NUL byte, which
// the JSON parser also takes as its end) hid the brackets after it from the
// nesting limit.
TEST(ModuleDescription, LineCommentEndsCannotHideNesting) {
    EXPECT_EQ(parseJSON5("// classic Mac line end\r[1, 2,]"), json({1, 2}));
    // The carriage return ends the comment, so all 129 brackets count and exceed the limit by one.
    EXPECT_EQ(parseJSON5("//\r" + nested(129)), std::nullopt);
    // The length 3 is given explicitly because the literal would otherwise end at its NUL byte.
    EXPECT_EQ(parseJSON5(std::string("//\0", 3) + nested(129)), std::nullopt);
    // Eight characters of valid JSON plus one NUL: a NUL after the value is rejected, not taken as
    // the end of the text.
    EXPECT_EQ(parseJSON5(std::string("{\"a\": 1}\0", 9)), std::nullopt);
}

TEST(ModuleDescription, ReadsOnlyAnObjectWithinTheSizeLimit) {
    fixtures::TemporaryFolder tmp;
    // Passing nullopt builds the bundle without a description, which is the "Missing" case below.
    const auto make = [&](const std::string& name, std::optional<std::string> text) {
        fixtures::BundleSpec spec;
        spec.bundleName = name + ".vst3";
        spec.moduleInfo = std::move(text);
        return fixtures::buildBundle(tmp.path(), spec);
    };
    EXPECT_EQ(readModuleDescription(make("Object", "{\"Name\": \"X\",}")), (json{{"Name", "X"}}));
    EXPECT_EQ(readModuleDescription(make("Missing", std::nullopt)), std::nullopt);
    // Valid JSON, but the top level has to be an object.
    EXPECT_EQ(readModuleDescription(make("Array", "[{}]")), std::nullopt);

    std::string padded = "{}";
    // Trailing spaces keep the text valid JSON, so size alone decides: exactly the limit is read,
    // and the one extra space added below is refused.
    padded.resize(kMaxModuleDescriptionBytes, ' ');
    EXPECT_EQ(readModuleDescription(make("AtLimit", padded)), json::object());
    padded.push_back(' ');
    EXPECT_EQ(readModuleDescription(make("OverLimit", padded)), std::nullopt);
}

}  // namespace
}  // namespace tessavox
