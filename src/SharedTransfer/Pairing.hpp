#pragma once
// Pairing by a 4-digit code that never travels: the device sends a nonce, the
// Mac answers SHA-256(nonce ":" digits) in lower-case hex.
#include <string>
#include <string_view>

namespace tessavox::TessavoxTransferProtocol {

// Keeps the decimal digits of any script, in order, as the ASCII digits of
// the same value; everything else (spaces, hyphens, letters, other numeric
// characters such as fractions) is dropped.
std::string pinDigits(std::string_view typed);
// "0000"…"9999" from the system's secure random generator, each equally
// likely. Throws std::runtime_error when that generator fails.
std::string generatePIN();
// 32 lower-case hex characters (16 secure random bytes). Throws
// std::runtime_error when the generator fails.
std::string generateNonceHex();
// 64 lower-case hex characters.
std::string computePINProof(std::string_view nonceHex, std::string_view pin);
// Constant-time comparison for equal lengths.
bool verifyPINProof(std::string_view nonceHex, std::string_view expectedPIN,
                    std::string_view providedProofHex);

}  // namespace tessavox::TessavoxTransferProtocol
