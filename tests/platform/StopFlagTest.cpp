#include "MacCompanion/platform/StopFlag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace tessavox {
namespace {

TEST(StopFlag, TokensShareTheSourceFlagAndADefaultTokenNeverStops) {
    StopSource source;
    const StopToken before = source.token();
    const StopSource copy = source;  // copies share one flag, as the view model stores them
    EXPECT_FALSE(before.stopRequested());
    EXPECT_TRUE(before.stopPossible());

    EXPECT_TRUE(source.requestStop());
    EXPECT_FALSE(source.requestStop());  // only the first request reports itself
    EXPECT_TRUE(before.stopRequested());
    EXPECT_TRUE(copy.token().stopRequested());

    const StopToken none;
    EXPECT_FALSE(none.stopPossible());
    EXPECT_FALSE(none.stopRequested());
}

// The body sees its own thread's stop request only when the owner ends it, and
// destroying the owner returns only once the body has finished.
TEST(StopFlag, DestroyingTheThreadStopsAndJoinsItsBody) {
    std::atomic<bool> finished{false};
    {
        StoppableThread thread([&](const StopToken& stop) {
            while (!stop.stopRequested()) {
                std::this_thread::yield();
            }
            finished = true;
        });
        EXPECT_TRUE(thread.joinable());
        EXPECT_FALSE(finished.load());
    }
    EXPECT_TRUE(finished.load());
}

TEST(StopFlag, MovingAThreadKeepsItsStopAndReassigningJoinsTheOldBody) {
    std::atomic<int> ended{0};
    auto body = [&](const StopToken& stop) {
        while (!stop.stopRequested()) {
            std::this_thread::yield();
        }
        ++ended;
    };
    StoppableThread first(body);
    StoppableThread second(std::move(first));
    EXPECT_FALSE(first.joinable());
    first.stopAndJoin();  // a moved-from owner has nothing to stop
    EXPECT_EQ(ended.load(), 0);

    second = StoppableThread(body);  // the replaced body is stopped and joined first
    EXPECT_EQ(ended.load(), 1);
    second.requestStop();
    second.join();
    EXPECT_EQ(ended.load(), 2);

    bool ran = false;
    StoppableThread([&] { ran = true; }).join();  // a body without a token
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tessavox
