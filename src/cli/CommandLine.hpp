#pragma once
// Small helpers shared by the subcommands: option parsing, the host
// environment from --mac-root / --home, terminal progress and JSON output.
#include <cstddef>
#include <map>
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
// none; anything else starting with "-" is a usage error.
ParsedArguments parseArguments(const std::vector<std::string>& args,
                               const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flagOptions);

// The process environment with --mac-root and --home applied; both must name
// existing folders.
HostEnvironment environmentFrom(const ParsedArguments& args);

// One line of progress on standard error when it is a terminal; nothing
// otherwise. Thread-compatible: call from one thread at a time.
class Progress {
public:
    Progress();
    ~Progress();
    void update(std::string_view label, std::size_t done, std::size_t total);
    void finish();

private:
    bool enabled_;
    bool shown_ = false;
};

void printJson(const nlohmann::json& j);
// One compact object per line, flushed at once (for scripts that follow it).
void printJsonLine(const nlohmann::json& j);
// Visible width of UTF-8 text (code points).
std::size_t displayWidth(std::string_view s);

}  // namespace tessavox::cli
