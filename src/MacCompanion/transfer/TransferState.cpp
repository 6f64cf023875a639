#include "MacCompanion/transfer/TransferState.hpp"

namespace tessavox {

std::string TransferState::connectingText(std::string_view deviceName) {
    return "Connecting to " + std::string(deviceName) + "\u2026";
}

std::string TransferState::finishingText(std::string_view deviceName) {
    return "Finishing setup on " + std::string(deviceName) + "\u2026";
}

std::string_view TransferState::caseName() const {
    static constexpr std::string_view names[] = {"idle",      "connecting", "sending",
                                                 "finishing", "completed",  "failed"};
    return names[value_.index()];
}

}  // namespace tessavox
