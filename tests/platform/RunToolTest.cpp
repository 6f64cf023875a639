/*
 * Runs small shell scripts and system programs through the tool runner and checks what comes back:
 * output, exit status, error text, and the effect of a stop flag. The plain call gives text or
 * nothing, the capturing one a full result, and the streaming one passes output to a callback as
 * it arrives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>

#include "MacCompanion/platform/RunTool.hpp"
#include "support/FakeMacLayout.hpp"

using namespace tessavox;

namespace {
// Each call overwrites the same tool.sh, so a script has to be run before the next is written. The
// stream is a temporary and closes at the end of its statement; Linux refuses to execute a file
// still open for writing.
std::filesystem::path script(const std::filesystem::path& dir, const std::string& body) {
    auto p = dir / "tool.sh";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
}
}  // namespace

TEST(RunTool, PassesArgumentsUnchangedAndReturnsStdout) {
    fixtures::TemporaryFolder tmp;
    // Brackets show where each argument begins and ends. A shell in between would split "a b" and
    // expand $HOME.
    auto tool = script(tmp.path(), R"(for a in "$@"; do printf '[%s]' "$a"; done)");
    EXPECT_EQ(runTool(tool, {"a b", "it's \"quoted\"", "$HOME"}),
              std::optional<std::string>("[a b][it's \"quoted\"][$HOME]"));
}

TEST(RunTool, FailuresGiveNothing) {
    fixtures::TemporaryFolder tmp;
    EXPECT_EQ(runTool(tmp.path() / "missing", {}), std::nullopt);
    EXPECT_EQ(runTool(script(tmp.path(), "echo partial; exit 3"), {}), std::nullopt);
    // The tool succeeds here, but bytes 0xFF 0xFE are not valid UTF-8, so its output is refused.
    EXPECT_EQ(runTool(script(tmp.path(), R"(printf '\377\376')"), {}), std::nullopt);
    ToolResult r = runToolCapturing(script(tmp.path(), "echo oops >&2; exit 7"), {});
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.standardError, "oops\n");
}

TEST(RunTool, DrainsAChattyStandardErrorWithoutStalling) {
    fixtures::TemporaryFolder tmp;
    // 4 MiB on stderr would fill a pipe nobody reads long before the tool ends.
    auto tool = script(tmp.path(), "head -c 4194304 /dev/zero >&2; echo done");
    EXPECT_EQ(runTool(tool, {}), std::optional<std::string>("done\n"));
}

TEST(RunTool, StreamingHandsOverAllOutputAndKeepsOnlyTheStartOfErrors) {
    fixtures::TemporaryFolder tmp;
    auto tool = script(tmp.path(), "head -c 3000000 /dev/zero | tr '\\0' x; head -c 1048576 /dev/zero >&2; exit 4");
    std::size_t received = 0;
    std::size_t pieces = 0;
    bool onlyX = true;
    const ToolResult r = runToolStreaming(tool, {}, [&](std::string_view piece) {
        received += piece.size();
        ++pieces;
        onlyX = onlyX && piece.find_first_not_of('x') == std::string_view::npos;
    });
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(received, 3000000u);
    EXPECT_GT(pieces, 1u) << "handed over as it arrives, not at the end";
    EXPECT_TRUE(onlyX);
    // The output went to the callback and is not kept a second time.
    EXPECT_TRUE(r.standardOutput.empty());
    EXPECT_EQ(r.standardError.size(), kStreamedErrorKeptBytes);
}

// A stop kills the tool, before it starts its work or while it runs; without
// the kill these calls would wait for the sleep to end.
TEST(RunTool, StopKillsTheRunningTool) {
    std::atomic<bool> stopped{true};
    EXPECT_EQ(runToolCapturing("/bin/sleep", {"1000"}, &stopped).exitStatus, -1);

    std::atomic<bool> stop{false};
    std::string seen;
    // With exec the sleep takes over the shell's process, so no child is left holding the output
    // pipe after the kill.
    const ToolResult r = runToolStreaming(
        "/bin/sh", {"-c", "echo started; exec sleep 1000"},
        [&](std::string_view piece) {
            // Gathered across calls, because a piece may end in the middle of the word.
            seen.append(piece);
            stop = seen.find("started") != std::string::npos;
        },
        &stop);
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_EQ(seen, "started\n");
}
