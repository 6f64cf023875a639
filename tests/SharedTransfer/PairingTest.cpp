#include "SharedTransfer/Pairing.hpp"

#include <cctype>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tessavox::TessavoxTransferProtocol {
namespace {

constexpr const char* kNonce = "00112233445566778899aabbccddeeff";
// SHA-256 of "00112233445566778899aabbccddeeff:0420".
constexpr const char* kProof0420 =
    "dbe6ef0408bebf4c7892671ad2ab9190727da92765b91ed67d41ba43f5297095";

bool isLowerHex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The device's code is ASCII: a digit typed in another script must count as
// the same ASCII digit, and numerals that are not decimal digits must not count.
TEST(PairingTest, DigitFilterKeepsDecimalDigitsOfAnyScriptAsAscii) {
    const struct {
        const char* typed;
        const char* digits;
    } cases[] = {
        {" 04-20 ", "0420"},
        {"0a4b2c0\n", "0420"},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", "1234"},          // Arabic-Indic
        {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", "1234"},  // full-width
        {"\xe0\xa5\xa7-2", "12"},                                 // Devanagari one, then ASCII
        {"12\xc2\xbd\xe2\x85\xab" "34", "1234"},                 // ½ and Roman twelve dropped
        {"\xc2\xb2\xe2\x91\xa0", ""},                            // superscript two, circled one
        {"04\xff\xc0"
         "20\xe0\xa0",
         "0420"},  // ill-formed sequences dropped, also one cut short at the end
        {"code", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pinDigits(c.typed), c.digits) << c.typed;
    }
    // A code typed in another script proves the same as its ASCII form.
    EXPECT_EQ(computePINProof(kNonce, "\xd9\xa0\xd9\xa4\xd9\xa2\xd9\xa0"), kProof0420);
}

TEST(PairingTest, ProofHashesNonceColonDigits) {
    EXPECT_EQ(computePINProof(kNonce, "0420"), kProof0420);
    EXPECT_EQ(computePINProof(kNonce, " 04-20 "), kProof0420);
    // Leading zeros are part of the text, the nonce is hashed as given.
    EXPECT_NE(computePINProof(kNonce, "420"), kProof0420);
    EXPECT_NE(computePINProof("00112233445566778899AABBCCDDEEFF", "0420"), kProof0420);
    EXPECT_NE(computePINProof("00112233445566778899aabbccddeef0", "0420"), kProof0420);
    for (const char* nonce : {"", "not hex", kNonce}) {
        for (const char* pin : {"", "9999", "\xd9\xa1"}) {
            const std::string proof = computePINProof(nonce, pin);
            EXPECT_EQ(proof.size(), 64U);
            EXPECT_TRUE(isLowerHex(proof)) << proof;
        }
    }
}

TEST(PairingTest, VerifyComparesTheWholeProof) {
    std::string upper = kProof0420;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string swapped = kProof0420;
    std::swap(swapped[0], swapped[1]);  // "bd…": two differences that cancel under XOR
    const struct {
        std::string provided;
        bool accepted;
    } cases[] = {
        {kProof0420, true},
        {upper, true},
        {std::string(kProof0420).substr(1), false},
        {std::string(kProof0420) + "0", false},
        {"", false},
        {swapped, false},
        {computePINProof(kNonce, "0421"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verifyPINProof(kNonce, "0420", c.provided), c.accepted) << c.provided;
    }
    EXPECT_TRUE(verifyPINProof(kNonce, "04 20", kProof0420));
}

TEST(PairingTest, GeneratedCodesAndNoncesHaveTheirShape) {
    for (int i = 0; i < 200; ++i) {
        const std::string pin = generatePIN();
        ASSERT_EQ(pin.size(), 4U);
        EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos) << pin;
        const std::string nonce = generateNonceHex();
        ASSERT_EQ(nonce.size(), 32U);
        EXPECT_TRUE(isLowerHex(nonce)) << nonce;
    }
    EXPECT_NE(generateNonceHex(), generateNonceHex());
}

}  // namespace
}  // namespace tessavox::TessavoxTransferProtocol
