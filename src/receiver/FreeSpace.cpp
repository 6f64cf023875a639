#include "receiver/FreeSpace.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

namespace tessavox {

namespace {

// Decimal units, as a device shows sizes: "840 KB", "3.1 MB", "1 MB", "2.35 GB".
std::string sizeText(std::uint64_t bytes) {
    const auto value = static_cast<double>(bytes);
    char digits[32];
    const char* unit = " KB";
    if (bytes < 999'500) {
        std::snprintf(digits, sizeof digits, "%.0f", value / 1e3);
    } else if (bytes < 999'950'000) {
        std::snprintf(digits, sizeof digits, "%.1f", value / 1e6);
        unit = " MB";
    } else {
        std::snprintf(digits, sizeof digits, "%.2f", value / 1e9);
        unit = " GB";
    }
    std::string text = digits;
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text + unit;
}

}  // namespace

std::optional<std::uint64_t> freeBytesOf(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<std::uint64_t> roomForTransfer(const std::filesystem::path& folder,
                                             std::optional<std::uint64_t> advertised) {
    // 0 in a hello means "unknown", so an advertised 0 limits nothing.
    std::optional<std::uint64_t> room =
        advertised && *advertised > 0 ? advertised : std::nullopt;
    if (const auto free = freeBytesOf(folder)) {
        const std::uint64_t usable = *free > kFreeSpaceReserveBytes ? *free - kFreeSpaceReserveBytes : 0;
        room = std::min(room.value_or(usable), usable);
    }
    return room;
}

std::string notEnoughSpaceText(const std::string& deviceName, std::uint64_t needed,
                               std::uint64_t available) {
    return "Not enough free space on " + deviceName + " (need " + sizeText(needed) + ", only " +
           sizeText(available) +
           " available). Select fewer plug-ins or uncheck large preset libraries.";
}

}  // namespace tessavox
