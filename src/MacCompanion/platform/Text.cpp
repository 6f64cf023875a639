#include "MacCompanion/platform/Text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tessavox::text {

namespace {

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string fromUnicode(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isWhitespaceOrNewline(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}

// The process locale as ICU sees it, or English/root for C and POSIX, whose
// byte-order collation and ungrouped numbers users never expect.
icu::Locale processLocale(bool forCollation) {
    const char* name = std::setlocale(LC_COLLATE, nullptr);
    std::string n = name ? name : "";
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        if (n.empty() || n == "C" || n == "POSIX") {
            const char* v = std::getenv(var);
            if (v && *v) {
                n = v;
            }
        }
    }
    const std::string base = n.substr(0, n.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") {
        return forCollation ? icu::Locale::getRoot() : icu::Locale::getUS();
    }
    icu::Locale loc(base.c_str());
    if (loc.isBogus()) {
        return forCollation ? icu::Locale::getRoot() : icu::Locale::getUS();
    }
    return loc;
}

struct CollatorHolder {
    std::mutex lock;
    std::unique_ptr<icu::Collator> collator;
};

CollatorHolder& collatorHolder() {
    static CollatorHolder holder;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(
            icu::Collator::createInstance(processLocale(true), status));
        if (U_FAILURE(status) || !c) {
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (c) {
            // Case-insensitive, accent-sensitive: secondary strength.
            c->setStrength(icu::Collator::SECONDARY);
        }
        holder.collator = std::move(c);
    });
    return holder;
}

}  // namespace

std::string lowercased(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString u = toUnicode(s);
    u.toLower(icu::Locale::getRoot());
    return fromUnicode(u);
}

std::string trimmed(std::string_view s) {
    std::u32string u = toUtf32(s);
    std::size_t b = 0;
    std::size_t e = u.size();
    while (b < e && isWhitespaceOrNewline(static_cast<UChar32>(u[b]))) {
        ++b;
    }
    while (e > b && isWhitespaceOrNewline(static_cast<UChar32>(u[e - 1]))) {
        --e;
    }
    if (b == 0 && e == u.size()) {
        return std::string(s);
    }
    return toUtf8(std::u32string_view(u).substr(b, e - b));
}

std::string trimmedSpacesAndTabs(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

bool isAlphanumeric(char32_t c) {
    const int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isNumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

int decimalDigitValue(char32_t c) {
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::u32string toUtf32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string toUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        uint8_t buf[4];
        int32_t n = 0;
        UBool err = false;
        const UChar32 cp =
            (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? 0xFFFD : static_cast<UChar32>(c);
        U8_APPEND(buf, n, 4, cp, err);
        (void)err;  // cannot fail: the buffer holds any code point
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    CollatorHolder& h = collatorHolder();
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = UCOL_EQUAL;
    {
        // icu::Collator::compare is const but not documented thread-safe for
        // one instance; a short lock keeps it correct.
        std::lock_guard<std::mutex> g(h.lock);
        if (h.collator) {
            r = h.collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                        status);
        }
    }
    if (!h.collator || U_FAILURE(status)) {
        const std::string la = lowercased(a);
        const std::string lb = lowercased(b);
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::string formatGroupedInteger(std::int64_t n) {
    // Making a formatter costs far more than formatting (every folder of a
    // listed plug-in shows a count): one per thread and locale.
    thread_local std::string cachedLocale;
    thread_local std::unique_ptr<icu::NumberFormat> f;
    const icu::Locale locale = processLocale(false);
    if (!f || cachedLocale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        f.reset(icu::NumberFormat::createInstance(locale, status));
        if (U_FAILURE(status) || !f) {
            f.reset();
            return std::to_string(n);
        }
        f->setGroupingUsed(true);
        cachedLocale = locale.getName();
    }
    icu::UnicodeString out;
    f->format(static_cast<int64_t>(n), out);
    return fromUnicode(out);
}

std::string formatByteCount(std::uint64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Kilobytes show no decimals, megabytes one, larger units two; trailing
    // zeros are dropped.
    static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, kDecimals[unit]);
        const double rounded = std::round(value * scale) / scale;
        if (rounded < 1000.0 || unit + 1 == std::size(kUnits)) {
            value = rounded;
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", kDecimals[unit], value);
    std::string num = buf;
    if (num.find('.') != std::string::npos) {
        while (num.back() == '0') {
            num.pop_back();
        }
        if (num.back() == '.') {
            num.pop_back();
        }
    }
    return num + " " + kUnits[unit];
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

std::string replacingAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(s);
    }
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) {
            out.append(s.substr(pos));
            return out;
        }
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
}

std::vector<std::string> splitNonEmpty(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t next = s.find(sep, pos);
        if (next == std::string_view::npos) {
            next = s.size();
        }
        if (next > pos) {
            out.emplace_back(s.substr(pos, next - pos));
        }
        pos = next + 1;
    }
    return out;
}

std::vector<std::string> splitWhitespace(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    static constexpr std::string_view kSpace = " \t\n\r\v\f";
    while (pos < s.size()) {
        const std::size_t b = s.find_first_not_of(kSpace, pos);
        if (b == std::string_view::npos) {
            break;
        }
        std::size_t e = s.find_first_of(kSpace, b);
        if (e == std::string_view::npos) {
            e = s.size();
        }
        out.emplace_back(s.substr(b, e - b));
        pos = e;
    }
    return out;
}

}  // namespace tessavox::text
