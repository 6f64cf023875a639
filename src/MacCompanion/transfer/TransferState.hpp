#pragma once
// What the direct transfer card shows: one of six states, each with the values
// it displays. A value type; equality compares the case and every value, so an
// observer can drop a change that repeats the current state.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessavox {

class TransferState {
  public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Connecting {
        std::string text;
        bool operator==(const Connecting&) const = default;
    };
    struct Sending {
        std::string deviceName;
        std::string currentItem;
        double progress = 0;  // 0 to 0.98 while files are still going out
        std::uint64_t bytesSent = 0;
        std::uint64_t totalBytes = 0;
        double mbPerSecond = 0;
        bool operator==(const Sending&) const = default;
    };
    struct Finishing {
        std::string text;
        bool operator==(const Finishing&) const = default;
    };
    struct Completed {
        std::string deviceName;
        std::int64_t requestedCount = 0;
        std::int64_t importedCount = 0;
        std::int64_t fileCount = 0;
        std::vector<std::string> warnings;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Value = std::variant<Idle, Connecting, Sending, Finishing, Completed, Failed>;

    TransferState() = default;
    // Implicit on purpose: a case struct is a state.
    template <typename Case>
    requires std::is_constructible_v<Value, Case> TransferState(Case c)
        : value_(std::move(c)) {}  // NOLINT(google-explicit-constructor)

    static TransferState idle() { return Idle{}; }
    static TransferState connecting(std::string text) { return Connecting{std::move(text)}; }
    static TransferState sending(Sending s) { return s; }
    static TransferState finishing(std::string text) { return Finishing{std::move(text)}; }
    static TransferState completed(Completed c) { return c; }
    static TransferState failed(std::string message) { return Failed{std::move(message)}; }

    // "Connecting to NAME…" and "Finishing setup on NAME…" (U+2026).
    static std::string connectingText(std::string_view deviceName);
    static std::string finishingText(std::string_view deviceName);

    [[nodiscard]] const Value& value() const { return value_; }
    template <typename Case>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<Case>(value_);
    }
    // The case's values, or nullptr when the state is another case.
    template <typename Case>
    [[nodiscard]] const Case* as() const {
        return std::get_if<Case>(&value_);
    }
    // "idle", "connecting", "sending", "finishing", "completed", "failed".
    [[nodiscard]] std::string_view caseName() const;

    bool operator==(const TransferState&) const = default;

  private:
    Value value_;
};

}  // namespace tessavox
