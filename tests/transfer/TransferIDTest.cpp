/*
 * Draws 64 transfer IDs and checks that each is an upper-case version 4 UUID and that none
 * repeats.
 */
#include <gtest/gtest.h>

#include <set>

#include "MacCompanion/transfer/TransferID.hpp"

TEST(TransferID, CanonicalUpperCaseVersion4AndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = tessavox::makeTransferID();
        ASSERT_EQ(id.size(), 36U);
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(id[k], '-') << id;
            } else {
                EXPECT_NE(std::string("0123456789ABCDEF").find(id[k]), std::string::npos) << id;
            }
        }
        // Index 14 holds the version digit; index 19 holds the variant, whose leading bits 10
        // leave only 8 to B.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64U);
}
