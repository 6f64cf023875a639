#include "cli/TerminalText.hpp"

#include <sys/ioctl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace tessavox::cli {

namespace {

constexpr std::size_t kDefaultColumns = 80;

// Characters that reorder or break the line a terminal shows, beyond the C0
// and C1 controls: line and paragraph separators and the bidirectional marks,
// embeddings, overrides and isolates.
bool steersLayout(UChar32 c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
    out += buffer;
}

// One decoded step of UTF-8: the code point (negative when ill-formed) and
// where the next one starts.
struct Step {
    UChar32 c = 0;
    std::int32_t next = 0;
};

Step stepAt(std::string_view text, std::int32_t at) {
    Step step;
    step.next = at;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    U8_NEXT(bytes, step.next, length, step.c);
    return step;
}

std::size_t widthOf(UChar32 c) {
    const auto category = static_cast<UCharCategory>(u_charType(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || c == 0x200B ||
        c == 0x200D) {
        return 0;
    }
    const auto eastAsian =
        static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    return eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        const Step step = stepAt(text, at);
        if (step.c < 0) {
            for (std::int32_t i = at; i < step.next; ++i) {
                appendHex(out, "\\x", static_cast<unsigned char>(text[static_cast<std::size_t>(i)]),
                          2);
            }
        } else if (step.c == '\n') {
            out += "\\n";
        } else if (step.c == '\r') {
            out += "\\r";
        } else if (step.c == '\t') {
            out += "\\t";
        } else if (step.c < 0x20 || step.c == 0x7F) {
            appendHex(out, "\\x", static_cast<unsigned>(step.c), 2);
        } else if ((step.c >= 0x80 && step.c <= 0x9F) || steersLayout(step.c)) {
            appendHex(out, "\\u", static_cast<unsigned>(step.c), 4);
        } else {
            out.append(text.substr(static_cast<std::size_t>(at),
                                   static_cast<std::size_t>(step.next - at)));
        }
        at = step.next;
    }
    return out;
}

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        const Step step = stepAt(text, at);
        width += step.c < 0 ? 1 : widthOf(step.c);
        at = step.next;
    }
    return width;
}

std::string fitToWidth(std::string_view text, std::size_t columns) {
    if (displayWidth(text) <= columns) {
        return std::string(text);
    }
    if (columns == 0) {
        return {};
    }
    // Room for the ellipsis, one column.
    const std::size_t room = columns - 1;
    std::size_t width = 0;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        const Step step = stepAt(text, at);
        const std::size_t w = step.c < 0 ? 1 : widthOf(step.c);
        if (width + w > room) {
            break;
        }
        width += w;
        at = step.next;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(at))) + "\u2026";
}

std::size_t terminalColumns(int fd) {
    winsize size{};
    if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultColumns;
}

}  // namespace tessavox::cli
