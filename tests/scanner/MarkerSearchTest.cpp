/*
 * Checks containsProtectionMarker, a byte search for three fixed markers, in two ways: first with
 * each marker at each possible position in buffers of chosen sizes, then against std::string::find
 * on random data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "MacCompanion/scanner/MarkerSearch.hpp"

using tessavox::MacPluginScanner::containsProtectionMarker;

namespace {
bool search(const std::string& s) {
    return containsProtectionMarker(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
}  // namespace

// Every marker at every offset of buffers around the vector widths finds it;
// the marker cut by one byte at the end, or with one byte changed, does not.
TEST(MarkerSearch, FindsEachMarkerAtEveryOffset) {
    for (std::string_view marker : {"com.paceap", "PACEEden", "libpace"}) {
        // Sizes lie below, at and above 16 and 32 bytes, where a vector search switches between
        // full blocks and the remainder. At size 7 only "libpace" fits.
        for (std::size_t size : {7u, 10u, 16u, 31u, 32u, 42u, 43u, 64u, 97u, 200u}) {
            if (size < marker.size()) {
                continue;
            }
            for (std::size_t at = 0; at + marker.size() <= size; ++at) {
                std::string buf(size, 'x');
                buf.replace(at, marker.size(), marker);
                EXPECT_TRUE(search(buf)) << marker << " size " << size << " at " << at;
                std::string changed = buf;
                // Flips the case of a middle letter, for example "libpace" to "libPace", so the
                // first and last bytes still match.
                changed[at + marker.size() / 2] ^= 0x20;
                EXPECT_FALSE(search(changed)) << marker << " size " << size << " at " << at;
            }
            std::string cut(size, 'x');
            // The marker lacks its last letter and ends exactly at the end of the buffer, so a
            // match would need a byte beyond it.
            cut.replace(size - marker.size() + 1, marker.size() - 1, marker.substr(0, marker.size() - 1));
            EXPECT_FALSE(search(cut)) << marker << " cut at the end, size " << size;
        }
    }
}

// Random code-like bytes with many first/last-byte candidates agree with a
// plain substring search.
TEST(MarkerSearch, AgreesWithPlainSearchOnNoisyData) {
    // A fixed seed gives the same buffers on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string alphabet = "cPlpneomx.ACEdib";
    for (int round = 0; round < 300; ++round) {
        std::string buf(1 + rng() % 300, ' ');
        for (char& ch : buf) {
            ch = alphabet[rng() % alphabet.size()];
        }
        if (round % 3 == 0) {
            const std::string_view m = round % 2 ? "libpace" : "PACEEden";
            if (buf.size() >= m.size()) {
                // The + 1 lets the marker land at the very end and keeps the divisor above zero
                // when it fills the whole buffer.
                buf.replace(rng() % (buf.size() - m.size() + 1), m.size(), m);
            }
        }
        const bool expected = buf.find("com.paceap") != std::string::npos ||
                              buf.find("PACEEden") != std::string::npos ||
                              buf.find("libpace") != std::string::npos;
        EXPECT_EQ(search(buf), expected) << buf;
    }
    EXPECT_FALSE(containsProtectionMarker(nullptr, 0));
}
