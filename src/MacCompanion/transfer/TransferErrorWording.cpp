#include "MacCompanion/transfer/TransferErrorWording.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "MacCompanion/platform/DNSServiceError.hpp"
#include "SharedTransfer/FramedChannel.hpp"

namespace tessavox {
namespace {

std::string localNetworkBlockedText() {
    return "macOS blocked Local Network access. Allow Tessavox Companion in System Settings "
           "\u2192 Privacy & Security \u2192 Local Network.";
}

std::string interruptedText(std::string_view name) {
    return "Transfer to " + std::string(name) +
           " was interrupted. Keep both devices awake on the same Wi-Fi or USB-C cable and try "
           "again.";
}

std::string channelErrorText(const TessavoxChannelError& e, std::string_view name) {
    if (e.kind() == TessavoxChannelError::Kind::closed) {
        return "Connection to " + std::string(name) +
               " was interrupted. Keep Tessavox's 'Get from Mac' screen open and try again.";
    }
    return e.what();
}

std::string errnoText(int code, std::string_view name) {
    const std::string x(name);
    switch (code) {
        case EPERM:
        case EACCES:
            return localNetworkBlockedText();
        case EPIPE:
        case ECONNABORTED:
        case ECONNRESET:
        case ENOTCONN:
            return x +
                   " stopped the transfer or closed the 'Get from Mac' screen. Check your device "
                   "and try again.";
        case ENETUNREACH:
        case ECONNREFUSED:
        case EHOSTUNREACH:
            return "Couldn't reach " + x +
                   ". Make sure Tessavox's 'Get from Mac' screen is still open on the same Wi-Fi "
                   "or USB-C.";
        case ETIMEDOUT:
            return "Connection to " + x +
                   " timed out. Make sure both devices stay awake on the same Wi-Fi or USB-C "
                   "cable.";
        default:
            return interruptedText(name);
    }
}

// The wording of a network error, or nothing when `error` is not one.
std::optional<std::string> networkErrorText(const std::exception& error, std::string_view name) {
    if (const auto* dns = dynamic_cast<const DNSServiceError*>(&error)) {
        return dns->code() == kDNSServicePolicyDenied ? localNetworkBlockedText()
                                                      : interruptedText(name);
    }
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr) {
        return std::nullopt;
    }
    const auto* sys = dynamic_cast<const std::system_error*>(&error);
    if (sys == nullptr) {
        return std::nullopt;
    }
    const auto& category = sys->code().category();
    if (category != std::generic_category() && category != std::system_category()) {
        return std::nullopt;
    }
    return errnoText(sys->code().value(), name);
}

}  // namespace

std::string friendlyTransferError(const std::exception& error, std::string_view deviceName) {
    if (const auto* channel = dynamic_cast<const TessavoxChannelError*>(&error)) {
        return channelErrorText(*channel, deviceName);
    }
    if (auto text = networkErrorText(error, deviceName)) {
        return *text;
    }
    return "Could not complete transfer: " + std::string(error.what());
}

std::string friendlyTransferError(const std::exception_ptr& error, std::string_view deviceName) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return friendlyTransferError(e, deviceName);
    } catch (...) {
    }
    return "Could not complete transfer: Unknown error.";
}

}  // namespace tessavox
