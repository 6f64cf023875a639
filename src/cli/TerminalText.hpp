#pragma once
// Text on its way to a terminal. Names, warnings and messages that come from
// outside (a peer, a package, a bundle, the network) may hold escape
// sequences that would retitle the window, clear the screen or forge lines;
// every such text passes through terminalSafe before it is printed.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessavox::cli {

// `text` with every character that steers a terminal written out visibly:
// C0 controls and DEL as "\n", "\r", "\t" or "\x1b"; C1 controls, line and
// paragraph separators and bidirectional overrides as "\u202e"; bytes that
// are not UTF-8 as "\xff". Everything else passes unchanged.
std::string terminalSafe(std::string_view text);

// Visible width of UTF-8 text without controls: one column per code point,
// two for East Asian wide and full-width ones, none for combining marks.
std::size_t displayWidth(std::string_view text);

// `text` cut to at most `columns` visible columns, ending in "…" when cut.
std::string fitToWidth(std::string_view text, std::size_t columns);

// Columns of the terminal on `fd`; 80 when it is not a terminal or does not say.
std::size_t terminalColumns(int fd);

}  // namespace tessavox::cli
