#include "MacCompanion/installer/ExtractionBudget.hpp"

#include <utility>

#include "MacCompanion/installer/UnpackError.hpp"

namespace tessavox {

ExtractionBudget::ExtractionBudget(std::string downloadName, ExtractionLimits limits,
                                   UnpackControl control)
    : downloadName_(std::move(downloadName)), limits_(limits), control_(std::move(control)) {}

bool ExtractionBudget::cancelRequested() const {
    return control_.cancelled != nullptr && control_.cancelled->load();
}

void ExtractionBudget::checkCancelled() const {
    if (cancelRequested()) {
        throw UnpackCancelled(downloadName_);
    }
}

void ExtractionBudget::reportProgress() const {
    if (control_.onProgress) {
        control_.onProgress({bytes_.load(), entries_.load()});
    }
}

void ExtractionBudget::fail() const {
    throw UnpackError(4, "Stopped unpacking " + downloadName_ +
                             " because it expands to more than the safety limit of " +
                             std::to_string(limits_.maxBytes >> 30) + " GB or " +
                             std::to_string(limits_.maxEntries) + " files.");
}

void ExtractionBudget::chargeEntries(std::uint64_t count) {
    checkCancelled();
    const std::uint64_t before = entries_.fetch_add(count);
    if (count > limits_.maxEntries || before > limits_.maxEntries - count) {
        fail();
    }
    reportProgress();
}

void ExtractionBudget::chargeBytes(std::uint64_t bytes) {
    checkCancelled();
    const std::uint64_t before = bytes_.fetch_add(bytes);
    if (bytes > limits_.maxBytes || before > limits_.maxBytes - bytes) {
        fail();
    }
    reportProgress();
}

bool ExtractionBudget::fits(std::uint64_t entries, std::uint64_t bytes) const {
    const std::uint64_t e = entries_.load();
    const std::uint64_t b = bytes_.load();
    return entries <= limits_.maxEntries && e <= limits_.maxEntries - entries &&
           bytes <= limits_.maxBytes && b <= limits_.maxBytes - bytes;
}

}  // namespace tessavox
