#pragma once
// Unicode text helpers on ICU. Strings are UTF-8; invalid sequences are read as
// U+FFFD. Every function is thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox::text {

// Unicode lower-casing, independent of the process locale.
std::string lowercased(std::string_view s);
// Removes Unicode white space and line breaks from both ends.
std::string trimmed(std::string_view s);
// Removes only ' ' and '\t' from both ends.
std::string trimmedSpacesAndTabs(std::string_view s);

// Letters, marks and digits (general categories L*, M*, N*).
bool isAlphanumeric(char32_t c);
// Unicode numeric class (general categories Nd, Nl, No).
bool isNumeric(char32_t c);
// Decimal value of a decimal digit of any script, or -1.
int decimalDigitValue(char32_t c);

bool isValidUTF8(std::string_view s);
std::u32string toUtf32(std::string_view s);
std::string toUtf8(std::u32string_view s);

// Localized case-insensitive ordering (<0, 0, >0) by the collation of the
// process locale; with the C/POSIX locale the root collation is used, never
// byte order.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// A whole number with the locale's grouping separators ("3,000" in English).
// The C/POSIX locale formats like English.
std::string formatGroupedInteger(std::int64_t n);

// Byte count in the file-size style with decimal units, as the Mac shows sizes:
// "Zero KB", "1 byte", "999 bytes", "1 KB", "1.2 MB", "1.23 GB".
std::string formatByteCount(std::uint64_t bytes);

// Small byte-wise helpers.
bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string replacingAll(std::string_view s, std::string_view from, std::string_view to);
// Splits at `sep`, dropping empty pieces.
std::vector<std::string> splitNonEmpty(std::string_view s, char sep);
// Splits at runs of white space (' ', '\t', '\n', '\r', '\v', '\f').
std::vector<std::string> splitWhitespace(std::string_view s);

}  // namespace tessavox::text
