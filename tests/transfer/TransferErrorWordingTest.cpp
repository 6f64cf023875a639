/*
 * Pins down the sentence a user sees for each kind of transfer failure. A helper wraps error codes
 * as exception pointers, and a table pairs such pointers with full expected texts, which
 * friendlyTransferError must produce for a device called Studio. Socket and DNS codes lead to a
 * few shared sentences, while errors that do not concern the network get a general prefix and
 * their own message where they have one. A second test covers the overload that takes the
 * exception itself.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>

#include "MacCompanion/platform/DNSServiceError.hpp"
#include "MacCompanion/transfer/TransferErrorWording.hpp"
#include "SharedTransfer/FramedChannel.hpp"

using namespace tessavox;

namespace {

const std::string kBlocked =
    "macOS blocked Local Network access. Allow Tessavox Companion in System Settings \u2192 "
    "Privacy & Security \u2192 Local Network.";
const std::string kStopped =
    "Studio stopped the transfer or closed the 'Get from Mac' screen. Check your device and try "
    "again.";
const std::string kUnreachable =
    "Couldn't reach Studio. Make sure Tessavox's 'Get from Mac' screen is still open on the same "
    "Wi-Fi or USB-C.";
const std::string kTimedOut =
    "Connection to Studio timed out. Make sure both devices stay awake on the same Wi-Fi or "
    "USB-C cable.";
const std::string kInterrupted =
    "Transfer to Studio was interrupted. Keep both devices awake on the same Wi-Fi or USB-C "
    "cable and try again.";

// The word "socket" ends up in the exception's what() text but in none of the expected sentences,
// so a match shows that the wording follows from the code. The EACCES row passes the system
// category, the other rows the generic one, and both must be understood.
std::exception_ptr sys(int code, const std::error_category& category = std::generic_category()) {
    return std::make_exception_ptr(std::system_error(code, category, "socket"));
}

}  // namespace

TEST(TransferErrorWording, TableOfErrors) {
    // This type derives from std::system_error and carries EACCES, the code that means blocked
    // network access when it comes from a socket. Only the type tells the two apart, so it has to
    // be recognised before the code is looked at.
    const std::filesystem::filesystem_error fileError(
        "cannot open", "/x", std::make_error_code(std::errc::permission_denied));
    const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
        {std::make_exception_ptr(TessavoxChannelError::invalidFrame("Unexpected response.")),
         "Unexpected response."},
        {std::make_exception_ptr(
             TessavoxChannelError::transferFailed(std::string(kConnectionTimedOutText))),
         std::string(kConnectionTimedOutText)},
        {std::make_exception_ptr(TessavoxChannelError::closed()),
         "Connection to Studio was interrupted. Keep Tessavox's 'Get from Mac' screen open and "
         "try again."},
        {sys(EPERM), kBlocked},
        {sys(EACCES, std::system_category()), kBlocked},
        {sys(EPIPE), kStopped},
        {sys(ECONNABORTED), kStopped},
        {sys(ECONNRESET), kStopped},
        {sys(ENOTCONN), kStopped},
        {sys(ENETUNREACH), kUnreachable},
        {sys(ECONNREFUSED), kUnreachable},
        {sys(EHOSTUNREACH), kUnreachable},
        {sys(ETIMEDOUT), kTimedOut},
        {std::make_exception_ptr(DNSServiceError(kDNSServicePolicyDenied, "denied")), kBlocked},
        // Network errors without a row of their own.
        {sys(EMSGSIZE), kInterrupted},
        {std::make_exception_ptr(DNSServiceError(-65537, "unknown")), kInterrupted},
        // A file that may not be read is not blocked network access.
        {std::make_exception_ptr(fileError),
         "Could not complete transfer: " + std::string(fileError.what())},
        // Another kind of system error is not a network error either.
        {std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)),
         "Could not complete transfer: " +
             std::string(std::future_error(std::future_errc::broken_promise).what())},
        {std::make_exception_ptr(std::runtime_error("The disk is gone.")),
         "Could not complete transfer: The disk is gone."},
        {std::make_exception_ptr(42), "Could not complete transfer: Unknown error."},
    };
    // The index is printed because several rows expect the same sentence.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(friendlyTransferError(cases[i].first, "Studio"), cases[i].second) << "case " << i;
    }
}

TEST(TransferErrorWording, ReferenceOverloadMatchesAndNamesTheDevice) {
    const std::system_error refused(ECONNREFUSED, std::generic_category());
    EXPECT_EQ(friendlyTransferError(refused, "192.168.1.4:5000"),
              "Couldn't reach 192.168.1.4:5000. Make sure Tessavox's 'Get from Mac' screen is "
              "still open on the same Wi-Fi or USB-C.");
}
