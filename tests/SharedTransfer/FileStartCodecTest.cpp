/*
 * Holds encodeFileStart and decodeFileStart to the behaviour of the general encodePayload and
 * decodePayload. Each sample goes through both paths, and the result, a payload or an exception,
 * is turned into one text to compare. Errors must therefore agree in their wording too. No
 * expected values are written down: the general path is the reference.
 */
#include "SharedTransfer/FileStartCodec.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace tessavox::TessavoxTransferProtocol {
namespace {

using nlohmann::json;
using Outcome = std::variant<FileStartPayload, std::string>;

// Keeps either the payload or the exception's text, so a decode that throws is a result to compare
// rather than the end of the test.
template <typename Decode>
Outcome outcomeOf(Decode decode) {
    try {
        return decode();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// The "error: " prefix keeps a failure from ever equalling the JSON of a payload. Payloads are
// compared through toJson, so a difference counts when it shows there.
std::string describe(const Outcome& outcome) {
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        return "error: " + *error;
    }
    return std::get<FileStartPayload>(outcome).toJson().dump();
}

// Whatever the quick path does, the general encoder and parser must agree
// with it value for value.
TEST(FileStartCodecTest, EncodesTheSameObjectAsTheGeneralEncoder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows before the general path's own include the largest 64-bit size and times that are
    // negative, tiny (1e-7) and huge (1e300), where number formatting is easiest to get wrong.
    const std::vector<FileStartPayload> payloads = {
        {TransferRoot::library, "Presets/Bank 1/Preset 1.fxp", 2048, false, false, std::nullopt,
         1'700'000'000.123456, false, false},
        {TransferRoot::plugins, "Foo.vst3", 0, true, false, std::nullopt, std::nullopt, false, true},
        {TransferRoot::plugins, "Foo.vst3/Contents/x", 0, false, true, "../y", 1'700'000'000.0,
         true, false},
        {TransferRoot::library, "a", UINT64_MAX, false, false, std::nullopt, -0.5, false, false},
        {TransferRoot::library, "a", 1, false, false, std::nullopt, 1e-7, false, false},
        {TransferRoot::library, "a", 1, false, false, std::nullopt, 1e300, false, false},
        // The general path's own: non-ASCII, quotes, control bytes, invalid UTF-8, NaN.
        {TransferRoot::library, "Présets/Bär", 1, false, false, "Ü", 1.5, false, false},
        {TransferRoot::library, "a \"b\" \\ c", 1, false, false, std::nullopt, 1.5, false, false},
        {TransferRoot::library, "tab\there", 1, false, false, std::nullopt, 1.5, false, false},
        {TransferRoot::library, "bad\xff", 1, false, false, std::nullopt, 1.5, false, false},
        {TransferRoot::library, "a", 1, false, false, std::nullopt, nan, false, false},
    };
    for (const auto& p : payloads) {
        const std::string quick = encodeFileStart(p);
        const std::string general = encodePayload(p);
        SCOPED_TRACE(general);
        // Compared after parsing, so key order and the spelling of a number may differ, such as
        // 1e300 against 1e+300, but not its value.
        EXPECT_EQ(json::parse(quick), json::parse(general)) << quick;
        // Each encoder's text goes through the decoder of its own path, so this compares two whole
        // round trips.
        EXPECT_EQ(describe(outcomeOf([&] { return decodeFileStart(quick); })),
                  describe(outcomeOf([&] { return decodePayload<FileStartPayload>(general); })));
    }
}

TEST(FileStartCodecTest, ReadsEveryTextAsTheGeneralParserDoes) {
    // Six fields of a valid object. size is missing, so that each case can add it, misspell it or
    // leave it out.
    const std::string base =
        R"("root":"library","relativePath":"P/x.fxp","isDirectory":false,"isSymlink":false,)"
        R"("executable":false,"preserveIfExists":false)";
    // The added text lands just before the closing brace and must bring its own leading comma.
    const auto with = [&](const std::string& more) { return "{" + base + more + "}"; };
    // Boundaries sit side by side: 18446744073709551615 is 2^64 - 1 and fits the size, while one
    // more does not. JSON itself forbids 01 and "1.", whereas 1.0, 1e3 and -0 are valid numbers in
    // unusual spellings. Other cases repeat a key, escape a character in a key or a value, or
    // break off early.
    const std::vector<std::string> texts = {
        with(R"(,"size":2048,"mtime":1700000000.5)"),
        " \n{ " + base + R"( , "size" : 7 ,"mtime": -1.5e3 }  )" + "\t",
        with(R"(,"size":0,"mtime":17)"),
        with(R"(,"size":0,"mtime":1E+2)"),
        with(R"(,"size":0,"symlinkTarget":"../t","future":"ignored","n":-0.0)"),
        with(R"(,"size":0,"future":{"nested":[1,2]})"),
        with(R"(,"size":0,"mtime":null,"symlinkTarget":null)"),
        with(R"(,"size":0,"relativePath":"twice")"),
        with(R"(,"size":18446744073709551615)"),
        with(R"(,"size":18446744073709551616)"),
        with(R"(,"size":-0)"),
        with(R"(,"size":-1)"),
        with(R"(,"size":1.0)"),
        with(R"(,"size":1e3)"),
        with(R"(,"size":01)"),
        with(R"(,"size":"1")"),
        with(R"(,"size":true)"),
        with(R"(,"size":1,"mtime":"now")"),
        with(R"(,"size":1,"mtime":1.)"),
        with(R"(,"size":1,"mtime":1e999)"),
        with(R"(,"size":1,"p\u0061th":"esc")"),
        with(R"(,"size":1,"symlinkTarget":"caf\u00e9")"),
        with(R"(,"size":1)") + "x",
        with(R"(,"size":1,)"),
        "{" + base + "}",
        R"({"root":"elsewhere","relativePath":"a","size":1,"isDirectory":false,"isSymlink":false,"executable":false,"preserveIfExists":false})",
        R"({"root":"library","relativePath":"a","size":1,"isDirectory":0,"isSymlink":false,"executable":false,"preserveIfExists":false})",
        R"({"root":"library","relativePath":"a","size":1,"isDirectory":false,"isSymlink":false,"executable":false,"preserveIfExists":truex})",
        "{}",
        "[]",
        "",
        "{\"root\":\"library\"",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Asks only that both decoders agree; whether a text is accepted or refused is settled by
        // decodePayload.
        EXPECT_EQ(describe(outcomeOf([&] { return decodeFileStart(text); })),
                  describe(outcomeOf([&] { return decodePayload<FileStartPayload>(text); })));
    }
}

}  // namespace
}  // namespace tessavox::TessavoxTransferProtocol
