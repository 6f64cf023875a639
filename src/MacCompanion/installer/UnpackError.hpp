#pragma once
// Errors of the unpacker that the window shows as they are: a code of the
// "TessavoxCompanion" domain and a complete sentence.
#include <stdexcept>
#include <string>

namespace tessavox {

inline constexpr const char* kUnpackErrorDomain = "TessavoxCompanion";

class UnpackError : public std::runtime_error {
public:
    // 1: nothing usable found; 2: disk image could not be opened; 3: package
    // could not be expanded; 4: the download expands beyond the safety limits.
    UnpackError(int code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
    [[nodiscard]] int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace tessavox
