/*
 * Checks how the transfer messages are turned into JSON and back. Round trips cover the payload
 * types with their optional fields set and unset, and a table of hand-written texts then fixes
 * what decoding accepts and which part of the error message names the problem. Small builders
 * produce texts that differ in one field, so a failure points at that field. The last tests look
 * at exact integers, JSON values built in code and text that isn't valid UTF-8.
 */
#include "SharedTransfer/Payloads.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tessavox::TessavoxTransferProtocol {
namespace {

using nlohmann::json;

// Encodes, decodes as the same type and compares with ==, so a field that is lost or rounded on
// the way shows up as a difference. The JSON text is printed on failure.
template <typename Payload>
void expectRoundTrip(const Payload& original) {
    const std::string bytes = encodePayload(original);
    EXPECT_EQ(decodePayload<Payload>(bytes), original) << bytes;
}

TEST(PayloadsTest, EveryPayloadRoundTripsWithAndWithoutOptionals) {
    // The values sit where conversions tend to lose something: 2^53 + 1 has no exact double, and
    // the bundle name holds a non-ASCII letter.
    expectRoundTrip(HelloPayload{1,
                                 "iPad",
                                 "iPad14,1",
                                 std::string(32, 'a'),
                                 (std::uint64_t{1} << 53) + 1,
                                 {"Foo.vst3", "Bär.component"}});
    expectRoundTrip(AuthPayload{"Studio Mac", std::string(64, 'f')});
    expectRoundTrip(AuthResultPayload{false, std::nullopt});
    expectRoundTrip(AuthResultPayload{false, "Wrong code — try again…"});
    expectRoundTrip(TransferPlanPayload{"0E5A1C7E-1111-2222-3333-444455556666",
                                        {"A.vst3", "B.component"},
                                        {"A", "B"},
                                        12,
                                        UINT64_MAX,
                                        CategoryMap{{"A.vst3", "instrument"}}});
    expectRoundTrip(TransferPlanPayload{"X", {}, {}, 0, 0, std::nullopt});
    // The fractional mtime is compared exactly, so the encoder must write enough digits to restore
    // the same double.
    expectRoundTrip(FileStartPayload{TransferRoot::library, "Application Support/V/x", 3, false,
                                     true, "../y", 1'700'000'000.123456, false, true});
    expectRoundTrip(FileStartPayload{TransferRoot::plugins, "Foo.vst3", 0, true, false,
                                     std::nullopt, std::nullopt, false, false});
    // The file count is signed and the byte count unsigned; -1 and UINT64_MAX would break if the
    // two were read with the same integer type.
    expectRoundTrip(ProgressAckPayload{-1, UINT64_MAX});
    expectRoundTrip(CompletePayload{{"A.vst3"}, 7, CategoryMap{{"A.vst3", "effect"}}});
    expectRoundTrip(CompletePayload{{}, 0, std::nullopt});
    expectRoundTrip(CompleteAckPayload{true, {"A.vst3"}, 9, {"Skipped 'x'."}});
    expectRoundTrip(ErrorPayload{"Disk full."});
}

TEST(PayloadsTest, AbsentOptionalsAreLeftOutNotWrittenAsNull) {
    const json start = json::parse(encodePayload(FileStartPayload{}));
    EXPECT_FALSE(start.contains("symlinkTarget"));
    EXPECT_FALSE(start.contains("mtime"));
    EXPECT_EQ(start.at("root"), "plugins");
    // The nine fields less the two absent optionals. A null written for either one would raise the
    // count.
    EXPECT_EQ(start.size(), 7U);

    const json plan = json::parse(encodePayload(TransferPlanPayload{}));
    EXPECT_FALSE(plan.contains("pluginCategories"));
    const json complete = json::parse(encodePayload(CompletePayload{}));
    EXPECT_FALSE(complete.contains("pluginCategories"));
    const json result = json::parse(encodePayload(AuthResultPayload{}));
    EXPECT_FALSE(result.contains("message"));
}

// The required fields other than root, without braces, so that a test can leave root out or give
// it a bad value.
constexpr const char* kFileStartBody =
    R"("relativePath":"a","size":1,"isDirectory":false,"isSymlink":false,)"
    R"("executable":false,"preserveIfExists":false)";

// The extra text goes in front of the body, so it must end with a comma unless it is empty.
std::string fileStartWith(const std::string& extra) {
    return std::string("{") + extra + kFileStartBody + "}";
}

// The value is pasted in as raw JSON, unquoted. That allows numbers no C++ integer here could
// hold, such as 18446744073709551616, and spellings such as -0 or 1e3.
std::string helloWithFreeBytes(const std::string& value) {
    return R"({"protocolVersion":1,"deviceName":"d","deviceModel":"m","nonceHex":"n",)"
           R"("existingPluginBundles":[],"freeDiskBytes":)" +
           value + "}";
}

// The surrounding object counts as a level too: nested(63) is 64 levels deep and still accepted,
// nested(64) is 65 and refused. The depth must not be negative, as the cast would turn it into a
// huge length.
std::string nested(int depth) {
    return R"({"message":"m","extra":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
}

struct DecodeCase {
    const char* name;
    // Hides the payload type, so that cases for different messages fit in one array.
    std::function<void(std::string_view)> decode;
    std::string bytes;
    // Empty: decoding succeeds. Otherwise a part of the failure's message.
    std::string failureMentions;
};

// Wraps decoding for one payload type and discards the result; a case can only tell whether
// decoding threw and with what message.
template <typename Payload>
std::function<void(std::string_view)> decoder() {
    return [](std::string_view bytes) { (void)decodePayload<Payload>(bytes); };
}

TEST(PayloadsTest, DecodeAcceptsAndRefusesByTheJsonRules) {
    // An array at the top is also wrong, yet the expected error is the nesting one, so depth has
    // to be checked before the top-level type.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Integers go by how they are written as well as by value: 1e3 is refused although it equals
    // 1000, while -0 passes as zero. Fields of floating-point type, such as mtime, do take an
    // integer. 2^64 is one past the unsigned range and 9223372036854775808 one past the signed
    // one, so both are refused. In the case with brackets inside a string, the escaped quote must
    // not end the string, or the 1001 brackets after it would count as nesting.
    const DecodeCase cases[] = {
        {"null optionals", decoder<FileStartPayload>(),
         fileStartWith(R"("root":"library","mtime":null,"symlinkTarget":null,)"), ""},
        {"root is case-sensitive", decoder<FileStartPayload>(),
         fileStartWith(R"("root":"Plugins",)"), "'root'"},
        {"root missing", decoder<FileStartPayload>(), fileStartWith(""), "'root' is missing"},
        {"mtime as integer", decoder<FileStartPayload>(),
         fileStartWith(R"("root":"plugins","mtime":1700000000,)"), ""},
        {"mtime as string", decoder<FileStartPayload>(),
         fileStartWith(R"("root":"plugins","mtime":"now",)"), "'mtime'"},
        {"ok false without message", decoder<AuthResultPayload>(), R"({"ok":false})", ""},
        {"ok as integer", decoder<AuthResultPayload>(), R"({"ok":1})", "'ok'"},
        {"ok null", decoder<AuthResultPayload>(), R"({"ok":null})", "'ok'"},
        {"message of wrong type", decoder<AuthResultPayload>(), R"({"ok":true,"message":5})",
         "'message'"},
        {"unsigned at 2^64-1", decoder<HelloPayload>(), helloWithFreeBytes("18446744073709551615"),
         ""},
        {"unsigned at 2^64", decoder<HelloPayload>(), helloWithFreeBytes("18446744073709551616"),
         "'freeDiskBytes'"},
        {"negative unsigned", decoder<HelloPayload>(), helloWithFreeBytes("-1"), "'freeDiskBytes'"},
        {"negative zero unsigned", decoder<HelloPayload>(), helloWithFreeBytes("-0"), ""},
        {"float unsigned", decoder<HelloPayload>(), helloWithFreeBytes("1.5"), "'freeDiskBytes'"},
        {"exponent unsigned", decoder<HelloPayload>(), helloWithFreeBytes("1e3"),
         "'freeDiskBytes'"},
        {"nonce missing", decoder<HelloPayload>(),
         R"({"protocolVersion":1,"deviceName":"d","deviceModel":"m","freeDiskBytes":0,)"
         R"("existingPluginBundles":[]})",
         "'nonceHex' is missing"},
        {"array holding a number", decoder<CompleteAckPayload>(),
         R"({"ok":true,"importedNames":["a",1],"totalFilesWritten":0,"warnings":[]})",
         "'importedNames'"},
        {"array given as string", decoder<CompleteAckPayload>(),
         R"({"ok":true,"importedNames":[],"totalFilesWritten":0,"warnings":"w"})", "'warnings'"},
        {"integer above int64", decoder<CompleteAckPayload>(),
         R"({"ok":true,"importedNames":[],"totalFilesWritten":9223372036854775808,"warnings":[]})",
         "'totalFilesWritten'"},
        {"integer at int64 minimum", decoder<ProgressAckPayload>(),
         R"({"filesReceived":-9223372036854775808,"bytesReceived":0})", ""},
        {"float integer", decoder<ProgressAckPayload>(),
         R"({"filesReceived":1.5,"bytesReceived":0})", "'filesReceived'"},
        {"categories with a number", decoder<CompletePayload>(),
         R"({"pluginBundleNames":[],"totalFilesSent":0,"pluginCategories":{"a":1}})",
         "'pluginCategories'"},
        {"categories as array", decoder<CompletePayload>(),
         R"({"pluginBundleNames":[],"totalFilesSent":0,"pluginCategories":[]})",
         "'pluginCategories'"},
        {"unknown keys ignored", decoder<ErrorPayload>(),
         R"({"extra":{"x":[1,{"y":null}]},"message":"m","more":true})", ""},
        {"nesting at the limit", decoder<ErrorPayload>(), nested(63), ""},
        {"nesting over the limit", decoder<ErrorPayload>(), nested(64), "nested too deeply"},
        {"brackets inside strings do not count", decoder<ErrorPayload>(),
         R"({"message":"\"[)" + std::string(1000, '[') + R"("})", ""},
        {"very deep array", decoder<ErrorPayload>(), deep, "nested too deeply"},
        {"invalid UTF-8", decoder<ErrorPayload>(), "{\"message\":\"\xff\xfe\"}", "not valid JSON"},
        {"overlong UTF-8", decoder<ErrorPayload>(), "{\"message\":\"\xc0\xaf\"}", "not valid JSON"},
        {"unpaired surrogate escape", decoder<ErrorPayload>(), R"({"message":"\ud800"})",
         "not valid JSON"},
        {"truncated", decoder<ErrorPayload>(), R"({"message":"m")", "not valid JSON"},
        {"trailing garbage", decoder<ErrorPayload>(), R"({"message":"m"} x)", "not valid JSON"},
        {"empty", decoder<ErrorPayload>(), "", "not valid JSON"},
        {"comments are not JSON", decoder<ErrorPayload>(), R"({/*c*/"message":"m"})",
         "not valid JSON"},
        {"array at the top", decoder<ErrorPayload>(), R"([{"message":"m"}])", "not a JSON object"},
        {"number at the top", decoder<ErrorPayload>(), "42", "not a JSON object"},
    };
    for (const auto& c : cases) {
        // Names the case in any failure below, and lasts until the end of this pass of the loop.
        SCOPED_TRACE(c.name);
        if (c.failureMentions.empty()) {
            EXPECT_NO_THROW(c.decode(c.bytes));
            continue;
        }
        // Written out rather than left to EXPECT_THROW because the message is checked too. An
        // exception of another type leaves the test body, which gtest reports as a failure, and
        // the remaining cases don't run.
        try {
            c.decode(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const PayloadDecodeError& e) {
            // Only a part has to match, so the wording around it may change, but the quoted field
            // names may not.
            EXPECT_NE(std::string(e.what()).find(c.failureMentions), std::string::npos) << e.what();
        }
    }
}

TEST(PayloadsTest, DecodedValuesAreExact) {
    // Accepting a large number isn't enough: read through a double, this one would arrive as
    // 9007199254740992.
    const auto hello = decodePayload<HelloPayload>(helloWithFreeBytes("9007199254740993"));
    EXPECT_EQ(hello.freeDiskBytes, 9'007'199'254'740'993U);
    EXPECT_EQ(decodePayload<HelloPayload>(helloWithFreeBytes("18446744073709551615")).freeDiskBytes,
              UINT64_MAX);

    const auto start = decodePayload<FileStartPayload>(
        fileStartWith(R"("root":"library","mtime":null,"symlinkTarget":null,)"));
    // Checked against library because plugins is the default, which a decoder that ignored the key
    // would also give.
    EXPECT_EQ(start.root, TransferRoot::library);
    EXPECT_FALSE(start.mtime.has_value());
    EXPECT_FALSE(start.symlinkTarget.has_value());
}

TEST(PayloadsTest, ValuesBuiltInCodeDecodeLikeParsedOnes) {
    // json(5) is a signed integer in nlohmann, unlike the parser's unsigned.
    json j = json::parse(encodePayload(ProgressAckPayload{}));
    j["bytesReceived"] = 5;
    EXPECT_EQ(ProgressAckPayload::fromJson(j).bytesReceived, 5U);
    // The sign has to be checked before converting; a plain cast of -5 to 64 unsigned bits would
    // give 18446744073709551611.
    j["bytesReceived"] = -5;
    EXPECT_THROW((void)ProgressAckPayload::fromJson(j), PayloadDecodeError);
    // fromJson can be called without decodePayload, so it has to refuse a value that isn't an
    // object by itself.
    EXPECT_THROW((void)ErrorPayload::fromJson(json::array()), PayloadDecodeError);
}

TEST(PayloadsTest, EncodingNeverThrowsOnInvalidUtf8) {
    // By default nlohmann throws when it writes a string that isn't valid UTF-8. Here the bad byte
    // is replaced by U+FFFD, the bytes EF BF BD, so the message still gets through. The original
    // byte is lost, which is why this isn't a round-trip case.
    const std::string bytes = encodePayload(ErrorPayload{"bad \xff name"});
    EXPECT_EQ(decodePayload<ErrorPayload>(bytes).message, "bad \xEF\xBF\xBD name");
}

}  // namespace
}  // namespace tessavox::TessavoxTransferProtocol
