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
    // could not be expanded; 4: the download expands beyond the safety limits;
    // 5: nothing found and an archive was damaged; 6: the dropped item cannot
    // be read (missing, unreadable, or not a file or folder).
    UnpackError(int code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
    [[nodiscard]] int code() const noexcept { return code_; }

private:
    int code_;
};

// The caller stopped the unpacking (UnpackControl::cancelled); it removed
// its staging folder before throwing this.
class UnpackCancelled : public std::runtime_error {
public:
    explicit UnpackCancelled(const std::string& downloadName)
        : std::runtime_error("Unpacking " + downloadName + " was cancelled.") {}
};

}  // namespace tessavox
