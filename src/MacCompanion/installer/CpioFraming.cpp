#include "MacCompanion/installer/CpioFraming.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tessavox {

namespace {

// odc: "070707", then octal fields; the name follows, no padding.
constexpr std::size_t kOdcHeaderSize = 76;
constexpr std::size_t kOdcNameSizeAt = 59;
constexpr std::size_t kOdcFileSizeAt = 65;
// newc ("070701") and its checksummed twin ("070702"): hex fields; the name
// and the data are each padded to a multiple of four bytes.
constexpr std::size_t kNewcHeaderSize = 110;
constexpr std::size_t kNewcFileSizeAt = 54;
constexpr std::size_t kNewcNameSizeAt = 94;
constexpr std::size_t kMagicSize = 6;
constexpr std::string_view kTrailerName("TRAILER!!!\0", 11);

int digitValue(char c, int base) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
        digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
    }
    return digit < base ? digit : -1;
}

// libarchive only takes a header whose every byte is a digit of its base.
bool allDigits(std::string_view header, int base) {
    for (const char c : header) {
        if (digitValue(c, base) < 0) {
            return false;
        }
    }
    return true;
}

std::uint64_t parseNumber(std::string_view digits, int base) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * static_cast<std::uint64_t>(base) +
                static_cast<std::uint64_t>(digitValue(c, base));
    }
    return value;
}

std::uint64_t paddingTo4(std::uint64_t size) {
    return (4 - size % 4) % 4;
}

}  // namespace

CpioFraming::Header CpioFraming::readHeader() {
    const unsigned char* bytes = nullptr;
    if (input_.peek(&bytes) == 0) {
        return input_.failed() ? Header::broken : Header::end;
    }
    header_.assign(kMagicSize, '\0');
    headerSent_ = 0;
    if (!input_.read(header_.data(), kMagicSize)) {
        return Header::broken;
    }
    const bool odc = header_ == "070707";
    const bool newc = header_ == "070701" || header_ == "070702";
    const std::string family = odc ? "070707" : "07070";
    if ((!odc && !newc) || (!family_.empty() && family != family_)) {
        return Header::broken;
    }
    family_ = family;
    const std::size_t headerSize = odc ? kOdcHeaderSize : kNewcHeaderSize;
    const int base = odc ? 8 : 16;
    header_.resize(headerSize);
    if (!input_.read(header_.data() + kMagicSize, headerSize - kMagicSize) ||
        !allDigits(header_, base)) {
        return Header::broken;
    }
    const std::string_view fields(header_);
    const std::uint64_t nameSize = odc ? parseNumber(fields.substr(kOdcNameSizeAt, 6), base)
                                       : parseNumber(fields.substr(kNewcNameSizeAt, 8), base);
    const std::uint64_t fileSize = odc ? parseNumber(fields.substr(kOdcFileSizeAt, 11), base)
                                       : parseNumber(fields.substr(kNewcFileSizeAt, 8), base);
    if (nameSize == 0 || nameSize > kCpioMaxNameSize) {
        return Header::broken;
    }
    header_.resize(headerSize + nameSize);
    if (!input_.read(header_.data() + headerSize, nameSize)) {
        return Header::broken;
    }
    bodyLeft_ = fileSize;
    if (newc) {
        bodyLeft_ += paddingTo4(headerSize + nameSize) + paddingTo4(fileSize);
    }
    afterTrailer_ = std::string_view(header_).substr(headerSize) == kTrailerName;
    return Header::read;
}

ssize_t CpioFraming::next(const void** block) noexcept {
    try {
        for (;;) {
            if (failed_) {
                return -1;
            }
            if (headerSent_ < header_.size()) {
                *block = header_.data() + headerSent_;
                const std::size_t n = header_.size() - headerSent_;
                headerSent_ = header_.size();
                return static_cast<ssize_t>(n);
            }
            if (bodyLeft_ > 0 || afterTrailer_) {
                const unsigned char* bytes = nullptr;
                std::size_t n = input_.peek(&bytes);
                if (n == 0) {
                    // Cut short inside a record: the cpio reader reports it.
                    return input_.failed() ? -1 : 0;
                }
                if (!afterTrailer_) {
                    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, bodyLeft_));
                    bodyLeft_ -= n;
                }
                input_.consume(n);
                *block = bytes;
                return static_cast<ssize_t>(n);
            }
            switch (readHeader()) {
                case Header::read:
                    continue;
                case Header::end:
                    return 0;
                case Header::broken:
                    failed_ = true;
                    return -1;
            }
        }
    } catch (...) {
        failed_ = true;
        return -1;
    }
}

}  // namespace tessavox
