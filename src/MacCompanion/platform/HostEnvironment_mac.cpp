// The one SystemConfiguration call, apart so that the rest of HostEnvironment
// compiles without Apple's frameworks.
#include <SystemConfiguration/SystemConfiguration.h>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox::detail {

// The Computer Name of Sharing settings ("Studio MacBook Pro"), which the user
// knows, rather than the network host name gethostname gives.
std::string macComputerName() {
    CFStringRef name = SCDynamicStoreCopyComputerName(nullptr, nullptr);
    if (name == nullptr) {
        return {};
    }
    const CFIndex capacity =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(name), kCFStringEncodingUTF8) + 1;
    std::string text(static_cast<std::size_t>(capacity), '\0');
    const bool converted = CFStringGetCString(name, text.data(), capacity, kCFStringEncodingUTF8);
    CFRelease(name);
    return converted ? std::string(text.c_str()) : std::string();
}

}  // namespace tessavox::detail
