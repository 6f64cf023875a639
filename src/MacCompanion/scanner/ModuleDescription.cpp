#include "MacCompanion/scanner/ModuleDescription.hpp"

#include <exception>
#include <string>

#include "MacCompanion/platform/Paths.hpp"

namespace tessavox {
namespace {

// Deep enough for any real module description, shallow enough that nothing
// walking the parsed tree recursively can exhaust the stack.
constexpr int kMaxNestingDepth = 128;

bool isJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One pass over the text that understands strings (with escapes) and comments:
// it rejects nesting beyond the limit and blanks every comma that only
// whitespace and comments separate from a closing bracket. Comments are kept;
// the JSON parser skips them. nullopt when the nesting is too deep or the text
// holds a NUL byte.
std::optional<std::string> withoutTrailingCommas(std::string_view text) {
    // No JSON text holds a raw NUL byte, but the JSON parser takes one as the
    // end of a line comment; refusing it keeps this pass and the parser in step.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out(text);
    std::size_t pendingComma = std::string::npos;
    char previous = '\0';  // last significant character outside strings and comments
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = out.size();
    while (i < n) {
        const char c = out[i];
        if (c == '"') {
            pendingComma = std::string::npos;
            previous = c;
            ++i;
            while (i < n && out[i] != '"') {
                i += (out[i] == '\\') ? 2 : 1;
            }
            ++i;  // closing quote (or past the end of an unterminated string)
            continue;
        }
        if (c == '/' && i + 1 < n && out[i + 1] == '/') {
            // The JSON parser also ends a line comment at a carriage return; ending
            // it anywhere else would hide brackets from the nesting count.
            while (i < n && out[i] != '\n' && out[i] != '\r') {
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && out[i + 1] == '*') {
            const std::size_t end = out.find("*/", i + 2);
            i = (end == std::string::npos) ? n : end + 2;
            continue;
        }
        if (isJsonWhitespace(c)) {
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth) {
                return std::nullopt;
            }
        } else if (c == ']' || c == '}') {
            if (pendingComma != std::string::npos) {
                out[pendingComma] = ' ';
            }
            if (depth > 0) {
                --depth;
            }
        }
        // Only a comma after a value is trailing; "[,]" stays malformed.
        const bool afterValue = previous != '\0' && previous != '[' && previous != '{' &&
                                previous != ',' && previous != ':';
        pendingComma = (c == ',' && afterValue) ? i : std::string::npos;
        previous = c;
        ++i;
    }
    return out;
}

}  // namespace

std::optional<nlohmann::json> parseJSON5(std::string_view text) {
    const auto cleaned = withoutTrailingCommas(text);
    if (!cleaned) {
        return std::nullopt;
    }
    try {
        auto parsed = nlohmann::json::parse(*cleaned, nullptr, /*allow_exceptions=*/false,
                                            /*ignore_comments=*/true);
        if (parsed.is_discarded()) {
            return std::nullopt;
        }
        return parsed;
    } catch (const std::exception&) {
        // Malformed input must never escape as an exception; out of memory
        // while parsing counts as unreadable too.
        return std::nullopt;
    }
}

std::optional<nlohmann::json> readModuleDescription(const std::filesystem::path& bundleURL) {
    // One byte more than the limit tells an over-long file from one exactly at it.
    const auto bytes = paths::readFilePrefix(bundleURL / kModuleDescriptionPath,
                                             kMaxModuleDescriptionBytes + 1);
    if (!bytes) {
        return std::nullopt;
    }
    return moduleDescriptionFromBytes(*bytes);
}

std::optional<nlohmann::json> moduleDescriptionFromBytes(std::string_view bytes) {
    if (bytes.size() > kMaxModuleDescriptionBytes) {
        return std::nullopt;
    }
    auto parsed = parseJSON5(bytes);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace tessavox
