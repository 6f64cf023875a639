#pragma once
// What one dropped download may expand to, shared by every container met
// while unpacking it (nested archives included). A decompression bomb stops
// at the limit with an UnpackError (code 4) instead of filling the disk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tessavox {

struct ExtractionLimits {
    std::uint64_t maxBytes = 64ULL << 30;  // 64 GiB
    std::uint64_t maxEntries = 1'000'000;
};

// What has been written so far by one unpacking, nested containers included.
struct UnpackProgress {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};

// How the caller of an unpacking watches it and stops it.
struct UnpackControl {
    // Set from any thread to stop; the unpacking then throws UnpackCancelled
    // at its next step. Must outlive the unpacking.
    const std::atomic<bool>* cancelled = nullptr;
    // Called on the thread that writes, after each charge of the budget.
    std::function<void(const UnpackProgress&)> onProgress;
};

class ExtractionBudget {
public:
    // `downloadName` is the dropped file's name, used in the error sentence.
    explicit ExtractionBudget(std::string downloadName, ExtractionLimits limits = {},
                              UnpackControl control = {});

    // Each throws UnpackError(4, ...) once the running total passes its limit,
    // and UnpackCancelled once the caller asked to stop.
    void chargeEntries(std::uint64_t count = 1);
    void chargeBytes(std::uint64_t bytes);
    // True when `bytes` more would still fit (for checking a listing before extracting).
    [[nodiscard]] bool fits(std::uint64_t entries, std::uint64_t bytes) const;
    // Throws the limit error; for callers that detect the excess themselves.
    [[noreturn]] void fail() const;
    // Throws UnpackCancelled when the caller asked to stop.
    void checkCancelled() const;
    [[nodiscard]] bool cancelRequested() const;
    // The caller's stop, for the tools an extraction runs; may be null.
    [[nodiscard]] const std::atomic<bool>* cancelFlag() const { return control_.cancelled; }

    [[nodiscard]] const ExtractionLimits& limits() const { return limits_; }
    [[nodiscard]] std::uint64_t bytesUsed() const { return bytes_.load(); }
    [[nodiscard]] std::uint64_t entriesUsed() const { return entries_.load(); }

private:
    std::string downloadName_;
    void reportProgress() const;

    ExtractionLimits limits_;
    UnpackControl control_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> entries_{0};
};

}  // namespace tessavox
