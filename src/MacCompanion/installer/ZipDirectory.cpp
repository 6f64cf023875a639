#include "MacCompanion/installer/ZipDirectory.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>

namespace tessavox {

namespace {

// Layout of the records (APPNOTE 4.3.14 to 4.3.16).
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

std::uint64_t littleEndian(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

bool readAt(std::ifstream& in, std::uint64_t offset, unsigned char* out, std::size_t size) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

std::optional<std::uint64_t> zip64Count(std::ifstream& in, std::uint64_t endOffset) {
    if (endOffset < kZip64LocatorSize) {
        return std::nullopt;
    }
    std::array<unsigned char, kZip64LocatorSize> locator{};
    if (!readAt(in, endOffset - kZip64LocatorSize, locator.data(), locator.size()) ||
        littleEndian(locator.data(), 4) != kZip64LocatorSignature) {
        return std::nullopt;
    }
    std::array<unsigned char, kZip64EndSize> record{};
    if (!readAt(in, littleEndian(locator.data() + 8, 8), record.data(), record.size()) ||
        littleEndian(record.data(), 4) != kZip64EndSignature) {
        return std::nullopt;
    }
    return littleEndian(record.data() + 32, 8);
}

}  // namespace

std::optional<std::uint64_t> zipDeclaredEntryCount(const std::filesystem::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const auto end = static_cast<std::streamoff>(in.tellg());
    if (end < static_cast<std::streamoff>(kEndSize)) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(end);
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
    std::string tail(tailSize, '\0');
    const std::uint64_t tailStart = size - tailSize;
    auto* bytes = reinterpret_cast<unsigned char*>(tail.data());
    if (!readAt(in, tailStart, bytes, tailSize)) {
        return std::nullopt;
    }
    // The last record whose comment reaches exactly to the end of the file.
    for (std::size_t at = tailSize - kEndSize + 1; at-- > 0;) {
        if (littleEndian(bytes + at, 4) != kEndSignature ||
            at + kEndSize + littleEndian(bytes + at + 20, 2) != tailSize) {
            continue;
        }
        const std::uint64_t count = littleEndian(bytes + at + 10, 2);
        if (count != 0xFFFF) {
            return count;
        }
        return zip64Count(in, tailStart + at);
    }
    return std::nullopt;
}

}  // namespace tessavox
