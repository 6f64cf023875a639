#pragma once
// Small helpers shared by the subcommands: option parsing, the host
// environment from --mac-root / --home, terminal progress and JSON output.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Thrown for a malformed command line; main prints it with the usage hint.
struct UsageError {
    std::string message;
};
// Thrown for a problem with outside input; main prints the sentence.
struct CommandError {
    std::string message;
};

struct ParsedArguments {
    std::map<std::string, std::string> values;  // --name VALUE
    std::vector<std::string> flags;             // --json, --help
    std::vector<std::string> positional;

    [[nodiscard]] bool has(std::string_view flag) const;
    [[nodiscard]] std::optional<std::string> value(const std::string& name) const;
};

// `valueOptions` take a value ("--home DIR" or "--home=DIR"), `flagOptions`
// none; anything else starting with "-" is a usage error, and so is an empty
// value or argument (it names nothing).
ParsedArguments parseArguments(const std::vector<std::string>& args,
                               const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flagOptions);

// The process environment with --mac-root and --home applied; both must name
// existing folders.
HostEnvironment environmentFrom(const ParsedArguments& args);

// The one line of progress on standard error when it is a terminal (nothing
// otherwise), cut to the terminal's width so it never wraps. Thread-safe: a
// signal watcher may announce while the worker shows progress.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Replaces the line with `text` (escaped for the terminal by the caller).
    void show(std::string_view text);
    // Removes the line.
    void clear();
    // Replaces the line with `sentence` on a line of its own, also when
    // standard error is not a terminal; later show() calls are ignored.
    void announce(std::string_view sentence);
    [[nodiscard]] bool enabled() const { return enabled_; }

private:
    void clearLocked();

    std::mutex mutex_;
    bool enabled_;
    bool shown_ = false;
    bool silenced_ = false;
};

// "[#######-----------------]" for a fraction from 0 to 1.
std::string progressBar(double fraction);

// A labelled count ("Scanning plug-ins [###---] 12/40") on a ProgressLine.
class Progress {
public:
    void update(std::string_view label, std::size_t done, std::size_t total);
    void finish() { line_.clear(); }

private:
    ProgressLine line_;
};

void printJson(const nlohmann::json& j);
// One compact object per line, flushed at once (for scripts that follow it).
void printJsonLine(const nlohmann::json& j);

}  // namespace tessavox::cli
