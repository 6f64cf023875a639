#include "MacCompanion/platform/Uuid.hpp"

#include <array>
#include <stdexcept>

#include <openssl/rand.h>

namespace tessavox {

std::string makeUUIDString() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("The system's secure random generator failed.");
    }
    // Version 4 and the RFC 4122 variant, so the text is a valid random UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0Fu) | 0x40u);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3Fu) | 0x80u);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0Fu]);
    }
    return text;
}

}  // namespace tessavox
