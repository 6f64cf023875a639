/*
 * Checks the value type that describes where a transfer stands: equality, the fixed progress texts
 * and access to the data of the current case. Two sample functions supply filled-in values for the
 * larger cases, and the equality test changes copies of them one member at a time. A member left
 * out of the comparison would make its copy equal to the sample and fail the test.
 */
#include <gtest/gtest.h>

#include "MacCompanion/transfer/TransferState.hpp"

using tessavox::TransferState;

namespace {

TransferState::Sending sendingSample() {
    return {"Studio", "Synth.vst3", 0.5, 100, 200, 1.5};
}

TransferState::Completed completedSample() {
    return {"Studio", 2, 1, 30, {"a", "b"}};
}

}  // namespace

TEST(TransferState, EqualityComparesCaseAndEveryValue) {
    EXPECT_EQ(TransferState(), TransferState::idle());
    EXPECT_EQ(TransferState::connecting("x"), TransferState::connecting("x"));
    // Both states hold the same text, so only the case can make them differ.
    EXPECT_NE(TransferState::connecting("x"), TransferState::finishing("x"));
    EXPECT_NE(TransferState::connecting("x"), TransferState::connecting("y"));
    EXPECT_EQ(TransferState::sending(sendingSample()), TransferState::sending(sendingSample()));
    EXPECT_EQ(TransferState::completed(completedSample()),
              TransferState::completed(completedSample()));

    // Each value of the two structured cases counts on its own.
    std::vector<TransferState::Sending> sendings(6, sendingSample());
    sendings[0].deviceName = "Other";
    sendings[1].currentItem = "Other";
    sendings[2].progress = 0.6;
    sendings[3].bytesSent = 101;
    sendings[4].totalBytes = 201;
    sendings[5].mbPerSecond = 2;
    for (const auto& s : sendings) {
        EXPECT_NE(TransferState::sending(s), TransferState::sending(sendingSample()));
    }
    // One copy for each member of the sample; a new member needs a copy of its own here, or its
    // part in the comparison goes untested.
    std::vector<TransferState::Completed> completions(5, completedSample());
    completions[0].deviceName = "Other";
    completions[1].requestedCount = 3;
    completions[2].importedCount = 2;
    completions[3].fileCount = 31;
    completions[4].warnings = {"a"};
    for (const auto& c : completions) {
        EXPECT_NE(TransferState::completed(c), TransferState::completed(completedSample()));
    }
}

TEST(TransferState, TextsEndWithOneEllipsisCharacter) {
    EXPECT_EQ(TransferState::connectingText("Studio"), "Connecting to Studio\u2026");
    EXPECT_EQ(TransferState::finishingText("Studio"), "Finishing setup on Studio\u2026");
}

TEST(TransferState, CaseNameAndAccess) {
    const auto failed = TransferState::failed("No.");
    EXPECT_EQ(failed.caseName(), "failed");
    // Asking for a case the state does not hold gives null, so this must stop the test before the
    // next line dereferences the pointer.
    ASSERT_NE(failed.as<TransferState::Failed>(), nullptr);
    EXPECT_EQ(failed.as<TransferState::Failed>()->message, "No.");
    EXPECT_EQ(failed.as<TransferState::Idle>(), nullptr);
    EXPECT_TRUE(TransferState::idle().is<TransferState::Idle>());
    EXPECT_EQ(TransferState::sending(sendingSample()).caseName(), "sending");
}
