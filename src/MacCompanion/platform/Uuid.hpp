#pragma once
// Random (version 4) UUIDs in the canonical 36-character form with upper-case
// hexadecimal digits, as staging folders and transfer plans are named.
#include <string>

namespace tessavox {

// Throws std::runtime_error when the system's secure random generator fails.
std::string makeUUIDString();

}  // namespace tessavox
