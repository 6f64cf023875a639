#pragma once
// The one sentence the transfer card shows for an error that ended a send.
// Never throws.
//
// What counts as a network error here: a std::system_error in the generic or
// system category (the framed channel reports socket failures that way), and
// a DNSServiceError. A std::filesystem::filesystem_error is a file problem,
// never a network one, even though it is a system_error too; the direct send
// reports its own source-file failures with a type that is not a
// system_error at all, so an EACCES on a file is never worded as blocked
// network access. A network error whose errno has no row of its own is worded
// as an interrupted transfer; any other error gives "Could not complete
// transfer: " + its what().
#include <exception>
#include <string>
#include <string_view>

namespace tessavox {

std::string friendlyTransferError(const std::exception& error, std::string_view deviceName);
// Rethrows to find the type; an exception that is not a std::exception is
// worded as an unknown failure.
std::string friendlyTransferError(const std::exception_ptr& error, std::string_view deviceName);

}  // namespace tessavox
