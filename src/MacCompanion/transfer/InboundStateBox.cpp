#include "MacCompanion/transfer/InboundStateBox.hpp"

#include <algorithm>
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

void InboundStateBox::noteFrame() {
    std::lock_guard guard(lock_);
    lastFrame_ = std::chrono::steady_clock::now();
}

bool InboundStateBox::waitForVerdictWhileHeard(std::chrono::milliseconds silence) {
    std::unique_lock guard(lock_);
    lastFrame_ = std::max(lastFrame_, std::chrono::steady_clock::now());
    const auto decided = [this] { return !std::holds_alternative<Running>(outcome_); };
    for (;;) {
        const auto heardUntil = lastFrame_ + silence;
        if (recorded_.wait_until(guard, heardUntil, decided)) {
            return true;
        }
        if (lastFrame_ + silence <= std::chrono::steady_clock::now()) {
            return false;
        }
    }
}

}  // namespace tessavox
