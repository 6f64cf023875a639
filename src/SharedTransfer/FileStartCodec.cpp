#include "SharedTransfer/FileStartCodec.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace tessavox::TessavoxTransferProtocol {

namespace {

// Text that JSON carries as it stands: printable ASCII without quote or
// backslash. Anything else (escapes, UTF-8 to check) is the general path's.
bool isPlainText(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

void appendFlag(std::string& out, std::string_view key, bool value) {
    out += key;
    out += value ? "true" : "false";
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += '"';
    out += value;
    out += '"';
}

// Shortest text that reads back as the same double; always with a fraction or
// an exponent, so it stays a floating-point number for the reader.
void appendDouble(std::string& out, double value) {
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    const std::string_view written(text.data(), static_cast<std::size_t>(end - text.data()));
    out += written;
    if (written.find_first_of(".eE") == std::string_view::npos) {
        out += ".0";
    }
}

// A strict reader for one flat object of plain values. It answers only for
// input it is sure about; nullopt hands the payload to the general parser.
class PlainObjectReader {
  public:
    explicit PlainObjectReader(std::string_view text) : text_(text) {}

    std::optional<FileStartPayload> read();

  private:
    enum class Kind { text, number, boolean };
    struct Value {
        Kind kind = Kind::text;
        std::string_view raw;  // the text without quotes, the number, true or false
    };

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::optional<std::string_view> plainString();
    std::optional<std::string_view> number();
    std::optional<Value> value();

    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<std::string_view> PlainObjectReader::plainString() {
    if (!take('"')) {
        return std::nullopt;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') {
        ++at_;
    }
    if (at_ == text_.size()) {
        return std::nullopt;
    }
    const std::string_view inside = text_.substr(start, at_ - start);
    ++at_;
    if (!isPlainText(inside)) {
        return std::nullopt;
    }
    return inside;
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
std::optional<std::string_view> PlainObjectReader::number() {
    const std::size_t start = at_;
    const auto digits = [&] {
        const std::size_t first = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ - first;
    };
    if (at_ < text_.size() && text_[at_] == '-') {
        ++at_;
    }
    const std::size_t integerStart = at_;
    const std::size_t integerDigits = digits();
    if (integerDigits == 0 || (integerDigits > 1 && text_[integerStart] == '0')) {
        return std::nullopt;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
            ++at_;
        }
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    return text_.substr(start, at_ - start);
}

std::optional<PlainObjectReader::Value> PlainObjectReader::value() {
    skipSpace();
    if (at_ >= text_.size()) {
        return std::nullopt;
    }
    const char c = text_[at_];
    if (c == '"') {
        const auto s = plainString();
        return s ? std::optional<Value>(Value{Kind::text, *s}) : std::nullopt;
    }
    for (const std::string_view literal : {std::string_view("true"), std::string_view("false")}) {
        if (text_.substr(at_, literal.size()) == literal) {
            at_ += literal.size();
            return Value{Kind::boolean, literal};
        }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        const auto n = number();
        return n ? std::optional<Value>(Value{Kind::number, *n}) : std::nullopt;
    }
    return std::nullopt;  // null, objects, arrays: the general path
}

std::optional<FileStartPayload> PlainObjectReader::read() {
    constexpr std::array<std::string_view, 9> kKeys = {
        "root",          "relativePath", "size",       "isDirectory",     "isSymlink",
        "symlinkTarget", "mtime",        "executable", "preserveIfExists"};
    std::array<std::optional<Value>, kKeys.size()> found;
    if (!take('{')) {
        return std::nullopt;
    }
    if (!take('}')) {
        do {
            const auto key = plainString();
            if (!key || !take(':')) {
                return std::nullopt;
            }
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < kKeys.size(); ++i) {
                if (kKeys[i] == *key) {
                    if (found[i]) {
                        return std::nullopt;  // a repeated key: the general path decides
                    }
                    found[i] = v;
                }
            }
        } while (take(','));
        if (!take('}')) {
            return std::nullopt;
        }
    }
    skipSpace();
    if (at_ != text_.size()) {
        return std::nullopt;
    }

    const auto flag = [&](std::size_t i) -> std::optional<bool> {
        if (!found[i] || found[i]->kind != Kind::boolean) {
            return std::nullopt;
        }
        return found[i]->raw == "true";
    };
    FileStartPayload p;
    const auto& root = found[0];
    const auto& path = found[1];
    const auto& size = found[2];
    if (!root || root->kind != Kind::text || !path || path->kind != Kind::text || !size ||
        size->kind != Kind::number) {
        return std::nullopt;
    }
    const auto rootValue = transferRootFromRawValue(root->raw);
    if (!rootValue) {
        return std::nullopt;
    }
    p.root = *rootValue;
    p.relativePath = std::string(path->raw);
    // A byte count: plain digits that fit, nothing signed or fractional.
    const std::string_view sizeText = size->raw;
    const auto [sizeEnd, sizeError] =
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), p.size);
    if (sizeError != std::errc() || sizeEnd != sizeText.data() + sizeText.size()) {
        return std::nullopt;
    }
    const auto isDirectory = flag(3);
    const auto isSymlink = flag(4);
    const auto executable = flag(7);
    const auto preserve = flag(8);
    if (!isDirectory || !isSymlink || !executable || !preserve) {
        return std::nullopt;
    }
    p.isDirectory = *isDirectory;
    p.isSymlink = *isSymlink;
    p.executable = *executable;
    p.preserveIfExists = *preserve;
    if (const auto& target = found[5]) {
        if (target->kind != Kind::text) {
            return std::nullopt;
        }
        p.symlinkTarget = std::string(target->raw);
    }
    if (const auto& mtime = found[6]) {
        if (mtime->kind != Kind::number) {
            return std::nullopt;
        }
        // The general parser reads the one number, so the rounding is its own.
        const auto seconds = nlohmann::json::parse(mtime->raw, nullptr, false);
        if (!seconds.is_number()) {
            return std::nullopt;
        }
        p.mtime = seconds.get<double>();
    }
    return p;
}

}  // namespace

std::string encodeFileStart(const FileStartPayload& p) {
    if (!isPlainText(p.relativePath) || (p.symlinkTarget && !isPlainText(*p.symlinkTarget)) ||
        (p.mtime && !std::isfinite(*p.mtime))) {
        return encodePayload(p);
    }
    std::string out;
    out.reserve(160 + p.relativePath.size() + (p.symlinkTarget ? p.symlinkTarget->size() : 0));
    // The general encoder's order: keys sorted.
    appendFlag(out, "{\"executable\":", p.executable);
    appendFlag(out, ",\"isDirectory\":", p.isDirectory);
    appendFlag(out, ",\"isSymlink\":", p.isSymlink);
    if (p.mtime) {
        out += ",\"mtime\":";
        appendDouble(out, *p.mtime);
    }
    appendFlag(out, ",\"preserveIfExists\":", p.preserveIfExists);
    appendText(out, ",\"relativePath\":", p.relativePath);
    appendText(out, ",\"root\":", rawValue(p.root));
    out += ",\"size\":";
    std::array<char, 24> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), p.size);
    out.append(digits.data(), end);
    if (p.symlinkTarget) {
        appendText(out, ",\"symlinkTarget\":", *p.symlinkTarget);
    }
    out += '}';
    return out;
}

FileStartPayload decodeFileStart(std::string_view bytes) {
    if (auto plain = PlainObjectReader(bytes).read()) {
        return std::move(*plain);
    }
    return decodePayload<FileStartPayload>(bytes);
}

}  // namespace tessavox::TessavoxTransferProtocol
