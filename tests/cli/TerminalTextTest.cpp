/*
 * Checks the functions that prepare text for a terminal: terminalSafe, which writes control
 * characters out as visible escapes, and displayWidth with fitToWidth, which measure and cut by
 * columns instead of bytes. Both tests walk a table of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/TerminalText.hpp"

using namespace tessavox::cli;

TEST(TerminalText, ControlsAreWrittenOutAndEverythingElsePasses) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "Serum 1.3.5", "Serum 1.3.5"},
        {"accents and wide", "Caf\u00e9 \u97f3\u697d \U0001F3B9",
         "Caf\u00e9 \u97f3\u697d \U0001F3B9"},
        {"title, bell, clear screen and a forged line",
         "\x1b]0;PWNED\a\x1b[2J\nFAKE: Received 0 plug-ins",
         "\\x1b]0;PWNED\\x07\\x1b[2J\\nFAKE: Received 0 plug-ins"},
        {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 control sequence introducer", "x\u009b2J", "x\\u009b2J"},
        {"bidirectional override", "evil\u202Egnp.exe", "evil\\u202egnp.exe"},
        {"line separator", "a\u2028b", "a\\u2028b"},
        {"bytes that are not UTF-8", "a\xff\xc3(b", "a\\xff\\xc3(b"},
        {"cut sequence at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"a backslash stays", "C:\\x1b", "C:\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Backslashes pass unchanged, so an escape already written out is not escaped again.
        EXPECT_EQ(terminalSafe(c.in), c.out);
        // Escaped text has nothing left to escape.
        EXPECT_EQ(terminalSafe(terminalSafe(c.in)), c.out);
    }
}

TEST(TerminalText, LinesAreCutToTheColumnsTheyTake) {
    EXPECT_EQ(displayWidth("abc"), 3u);
    EXPECT_EQ(displayWidth("\u97f3\u697d"), 4u);  // wide
    EXPECT_EQ(displayWidth("e\u0301"), 1u);       // combining accent
    const struct {
        std::string in;
        std::size_t columns;
        std::string out;
    } cases[] = {
        {"[#####-----] 50%  Serum.vst3", 40, "[#####-----] 50%  Serum.vst3"},
        {"[#####-----] 50%  Serum.vst3", 20, "[#####-----] 50%  S\u2026"},
        {"\u97f3\u697d\u97f3\u697d", 5, "\u97f3\u697d\u2026"},
        {"abc", 1, "\u2026"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " in " + std::to_string(c.columns));
        const std::string fitted = fitToWidth(c.in, c.columns);
        EXPECT_EQ(fitted, c.out);
        // At most, not exactly: text that fits is not padded, as with 28 columns in 40.
        EXPECT_LE(displayWidth(fitted), c.columns);
    }
}
