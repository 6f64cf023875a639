#pragma once
// Identifier of one transfer plan: a random (version 4) UUID in the canonical
// 36-character form with upper-case hexadecimal digits.
#include <string>

namespace tessavox {

// Throws std::runtime_error when the system's secure random generator fails.
std::string makeTransferID();

}  // namespace tessavox
