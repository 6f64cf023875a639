/*
 * Pins down the text helpers on input where plain byte handling would go wrong: letters beyond
 * ASCII, broken UTF-8, rounding in byte counts, and sorting under the C locale. The tests compare
 * fixed inputs with fixed results and use no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "MacCompanion/platform/Text.hpp"

using namespace tessavox;

TEST(Text, LowercasingAndTrimmingAreUnicodeAware) {
    EXPECT_EQ(text::lowercased("Xfer RECORDS"), "xfer records");
    // The last capital sigma becomes ς because it ends a word, while the first becomes σ, so
    // letters cannot be mapped one by one.
    EXPECT_EQ(text::lowercased("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");
    EXPECT_EQ(text::trimmed(" \t\n Diva\u00A0\u2028"), "Diva");
    EXPECT_EQ(text::trimmed("\u3000"), "");
    // The newline ends the trimming from the right, so the space before it stays too.
    EXPECT_EQ(text::trimmedSpacesAndTabs(" \tpkgid: x \n"), "pkgid: x \n");
}

TEST(Text, CharacterClasses) {
    EXPECT_TRUE(text::isAlphanumeric(U'é'));
    EXPECT_TRUE(text::isAlphanumeric(U'\u0301'));  // combining mark
    EXPECT_TRUE(text::isAlphanumeric(U'٣'));
    EXPECT_FALSE(text::isAlphanumeric(U'-'));
    EXPECT_FALSE(text::isAlphanumeric(U'★'));
    EXPECT_TRUE(text::isNumeric(U'٣'));
    EXPECT_EQ(text::decimalDigitValue(U'٣'), 3);
    EXPECT_FALSE(text::isNumeric(U'a'));
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
    const std::string bad = std::string("a") + static_cast<char>(0xFF) + "b";
    EXPECT_EQ(text::toUtf32(bad), U"a\uFFFDb");
    // 0xC3 opens a two-byte sequence that X cannot continue. Only the lead byte is replaced; X is
    // kept and lowercased.
    EXPECT_EQ(text::lowercased(std::string("\xC3") + "X"), "\uFFFDx");
}

// Units step by 1000. KB are whole numbers, MB show up to one decimal and GB two, without trailing
// zeros. Rounding can carry into the next unit: 999,999 bytes would be 1000 KB and so become 1 MB.
TEST(Text, ByteCountInFileSizeStyle) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "Zero KB"},          {1, "1 byte"},          {999, "999 bytes"},
        {1000, "1 KB"},          {1499, "1 KB"},         {1500, "2 KB"},
        {999'499, "999 KB"},     {999'999, "1 MB"},      {1'200'000, "1.2 MB"},
        {2'000'000, "2 MB"},     {1'230'000'000, "1.23 GB"}, {2'500'000'000ULL, "2.5 GB"},
        {4'000'000'000'000ULL, "4 TB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(text::formatByteCount(bytes), expected) << bytes;
    }
}

TEST(Text, CLocaleStillGroupsAndCollatesCaseInsensitively) {
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text::formatGroupedInteger(3000), "3,000");
    EXPECT_EQ(text::formatGroupedInteger(12), "12");
    std::vector<std::string> names = {"cherry", "Banana", "apple", "Äpfel", "banana"};
    // "Banana" and "banana" compare as equal, so the stable sort keeps their input order.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return text::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    // Byte order would put "Banana" first and "Äpfel" last; accents come second.
    EXPECT_EQ(names, (std::vector<std::string>{"Äpfel", "apple", "Banana", "banana", "cherry"}));
    EXPECT_EQ(text::localizedCaseInsensitiveCompare("SERUM", "serum"), 0);
}

TEST(Text, SplittingAndReplacing) {
    EXPECT_EQ(text::splitNonEmpty("a..b.", '.'), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(text::splitWhitespace("4\t/Library/X y\n"),
              (std::vector<std::string>{"4", "/Library/X", "y"}));
    // Both matches shrink to one dot: com + . + x + . + y.
    EXPECT_EQ(text::replacingAll("com.vst3.x.vst3.y", ".vst3.", "."), "com.x.y");
}
