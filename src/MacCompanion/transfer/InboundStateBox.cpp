#include "MacCompanion/transfer/InboundStateBox.hpp"

#include <utility>

namespace tessavox {

InboundStateBox::Outcome InboundStateBox::outcome() const {
    std::lock_guard guard(lock_);
    return outcome_;
}

bool InboundStateBox::isRunning() const {
    std::lock_guard guard(lock_);
    return std::holds_alternative<Running>(outcome_);
}

void InboundStateBox::record(Outcome outcome) {
    {
        std::lock_guard guard(lock_);
        if (!std::holds_alternative<Running>(outcome_)) {
            return;
        }
        outcome_ = std::move(outcome);
    }
    recorded_.notify_all();
}

void InboundStateBox::waitForVerdict(std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    recorded_.wait_for(guard, limit, [this] { return !std::holds_alternative<Running>(outcome_); });
}

}  // namespace tessavox
