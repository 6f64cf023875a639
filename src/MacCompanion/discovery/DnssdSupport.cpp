#include "MacCompanion/discovery/DnssdSupport.hpp"

#include <net/if.h>

namespace tessavox::dnssd {

std::string errorText(std::int32_t code) {
    switch (code) {
        case kErrUnknown:
            return "Unknown error";
        case kErrNoSuchName:
            return "Not found";
        case kErrNoMemory:
            return "Out of memory";
        case kErrBadParam:
            return "Bad parameter";
        case kErrUnsupported:
            return "Not supported";
        case kErrNameConflict:
            return "Name conflict";
        case kErrBadInterfaceIndex:
            return "Bad interface";
        case kErrRefused:
            return "Refused";
        case kErrServiceNotRunning:
            return "DNS-SD service not running";
        case kErrTimeout:
            return "Timeout reached";
        case kErrPolicyDenied:
            return "Local network access denied";
        default:
            return "DNS-SD error " + std::to_string(code);
    }
}

std::map<std::string, std::string> txtMap(std::uint16_t length, const unsigned char* bytes) {
    std::map<std::string, std::string> out;
    if (bytes == nullptr || length == 0) {
        return out;
    }
    const std::uint16_t count = TXTRecordGetCount(length, bytes);
    for (std::uint16_t i = 0; i < count; ++i) {
        // A key is at most 255 bytes: the whole item fits in one length byte.
        char key[256] = {};
        std::uint8_t valueLength = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, bytes, i, sizeof key, key, &valueLength, &value) != 0) {
            continue;
        }
        out.emplace(key, value != nullptr
                             ? std::string(static_cast<const char*>(value), valueLength)
                             : std::string());
    }
    return out;
}

std::string interfaceName(std::uint32_t index) {
    char buffer[IF_NAMESIZE] = {};
    if (index != 0 && if_indextoname(index, buffer) != nullptr) {
        return buffer;
    }
    return {};
}

std::uint32_t interfaceIndex(const std::string& name) {
    return name.empty() ? 0 : if_nametoindex(name.c_str());
}

}  // namespace tessavox::dnssd
