#pragma once
// The one runner of external command-line tools. No shell: arguments pass
// unchanged. Standard error is drained concurrently and discarded so a chatty
// tool cannot stall. Blocks the caller until the tool exits; no time limit.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox {

// Standard output as UTF-8 text when the tool exits with status 0; nothing when
// it cannot be started, exits otherwise, or prints invalid UTF-8.
std::optional<std::string> runTool(const std::filesystem::path& executable,
                                   const std::vector<std::string>& args);

struct ToolResult {
    int exitStatus = -1;  // -1: could not start or killed by a signal
    std::string standardOutput;
    std::string standardError;
};
// Full form for callers that must read the exit status or the error text.
// When `stop` is given and becomes true, the tool is killed within a tenth of
// a second and the result has exit status -1.
ToolResult runToolCapturing(const std::filesystem::path& executable,
                            const std::vector<std::string>& args,
                            const std::atomic<bool>* stop = nullptr);

// For tools whose output may be huge (a hostile archive's listing): standard
// output goes to `onOutput` piece by piece as it arrives and is never held
// whole; only the first kStreamedErrorKeptBytes of standard error are kept.
inline constexpr std::size_t kStreamedErrorKeptBytes = 64 * 1024;
ToolResult runToolStreaming(const std::filesystem::path& executable,
                            const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& onOutput,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace tessavox
