#include "MacCompanion/installer/ExtractionBudget.hpp"

#include <utility>

#include "MacCompanion/installer/UnpackError.hpp"

namespace tessavox {

ExtractionBudget::ExtractionBudget(std::string downloadName, ExtractionLimits limits)
    : downloadName_(std::move(downloadName)), limits_(limits) {}

void ExtractionBudget::fail() const {
    throw UnpackError(4, "Stopped unpacking " + downloadName_ +
                             " because it expands to more than the safety limit of " +
                             std::to_string(limits_.maxBytes >> 30) + " GB or " +
                             std::to_string(limits_.maxEntries) + " files.");
}

void ExtractionBudget::chargeEntries(std::uint64_t count) {
    const std::uint64_t before = entries_.fetch_add(count);
    if (count > limits_.maxEntries || before > limits_.maxEntries - count) {
        fail();
    }
}

void ExtractionBudget::chargeBytes(std::uint64_t bytes) {
    const std::uint64_t before = bytes_.fetch_add(bytes);
    if (bytes > limits_.maxBytes || before > limits_.maxBytes - bytes) {
        fail();
    }
}

bool ExtractionBudget::fits(std::uint64_t entries, std::uint64_t bytes) const {
    const std::uint64_t e = entries_.load();
    const std::uint64_t b = bytes_.load();
    return entries <= limits_.maxEntries && e <= limits_.maxEntries - entries &&
           bytes <= limits_.maxBytes && b <= limits_.maxBytes - bytes;
}

}  // namespace tessavox
