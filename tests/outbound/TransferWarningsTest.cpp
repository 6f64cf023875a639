/*
 * Runs a table of warning lists through deduplicatedWarnings: repeats go, the order of first
 * appearance stays, and more than four distinct warnings shrink to three and a count.
 */
#include <gtest/gtest.h>

#include "MacCompanion/outbound/TransferWarnings.hpp"

using tessavox::deduplicatedWarnings;
using V = std::vector<std::string>;

TEST(TransferWarnings, RepeatsRemovedAndLongListsShortened) {
    // The last row's eight warnings hold five distinct ones, so two are counted.
    const std::vector<std::pair<V, V>> cases = {
        {{}, {}},
        {{"a", "b", "a", "c"}, {"a", "b", "c"}},
        {{"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {{"a", "b", "c", "d", "e"}, {"a", "b", "c", "(+2 more skipped items)"}},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, {"a", "b", "c", "(+9 more skipped items)"}},
        {{"a", "a", "b", "b", "c", "d", "e", "a"}, {"a", "b", "c", "(+2 more skipped items)"}},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(deduplicatedWarnings(in), out);
    }
}
