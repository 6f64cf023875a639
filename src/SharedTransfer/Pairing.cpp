#include "SharedTransfer/Pairing.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessavox::TessavoxTransferProtocol {

namespace {

// A device that cannot draw secure random numbers must not show a guessable
// code or send a replayable nonce, so this is the one place these throw.
void secureRandomBytes(unsigned char* into, int count) {
    if (RAND_bytes(into, count) != 1) {
        throw std::runtime_error("The system's secure random generator failed.");
    }
}

std::string lowerHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string pinDigits(std::string_view typed) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    const std::size_t length = typed.size();
    std::string digits;
    std::size_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // The device draws its code in ASCII, so a decimal digit of any script
        // (full-width, Arabic-Indic, ...) counts as the ASCII digit of the same
        // value; other numeric characters (fractions, Roman numerals) and
        // ill-formed sequences (negative here) are dropped like letters.
        if (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
            const int32_t value = u_charDigitValue(c);
            if (value >= 0 && value <= 9) {
                digits.push_back(static_cast<char>('0' + value));
            }
        }
    }
    return digits;
}

std::string generatePIN() {
    // 2^32 is not a multiple of 10,000: draws at or above the largest multiple
    // are redrawn so that every code is equally likely.
    constexpr std::uint32_t kCodes = 10'000;
    constexpr std::uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kCodes);
    std::uint32_t value = 0;
    do {
        std::array<unsigned char, 4> raw{};
        secureRandomBytes(raw.data(), static_cast<int>(raw.size()));
        value = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                (std::uint32_t{raw[2]} << 8) | std::uint32_t{raw[3]};
    } while (value >= kLimit);
    char text[8];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(value % kCodes));
    return text;
}

std::string generateNonceHex() {
    std::array<unsigned char, 16> raw{};
    secureRandomBytes(raw.data(), static_cast<int>(raw.size()));
    return lowerHex(raw.data(), raw.size());
}

std::string computePINProof(std::string_view nonceHex, std::string_view pin) {
    // The nonce goes in exactly as received, so both ends hash the same bytes.
    std::string message(nonceHex);
    message.push_back(':');
    message += pinDigits(pin);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &digestLength, EVP_sha256(),
                   nullptr) != 1) {
        // Only an allocation failure inside OpenSSL gets here.
        throw std::runtime_error("The SHA-256 digest could not be computed.");
    }
    return lowerHex(digest.data(), digestLength);
}

bool verifyPINProof(std::string_view nonceHex, std::string_view expectedPIN,
                    std::string_view providedProofHex) {
    const std::string expected = computePINProof(nonceHex, expectedPIN);
    // ASCII lower-casing is enough: the expected proof is ASCII, so any other
    // character fails the comparison whatever its case.
    std::string provided(providedProofHex);
    for (char& c : provided) {
        c = asciiLower(c);
    }
    if (expected.size() != provided.size()) {
        return false;
    }
    // No early exit: the time taken must not reveal how many leading
    // characters of a guessed proof were right. The differences are OR-ed in;
    // XOR-ing them together would let two differences cancel out, so a proof
    // with two characters swapped could pass.
    unsigned char accumulator = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        accumulator |= static_cast<unsigned char>(expected[i] ^ provided[i]);
    }
    return accumulator == 0;
}

}  // namespace tessavox::TessavoxTransferProtocol
