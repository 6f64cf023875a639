/*
 * Runs `tessavox receive` as a child process and checks what it prints, writes and returns. The
 * listening tests start a ReceiverProcess, take the port from its first JSON line and then play
 * the sending Mac over a framed channel: read hello, send auth, read the result, send the plan and
 * the files. The child's second line and its exit status then tell how it saw the transfer. The
 * tests for options and --import need no connection, so they run the command to its end and look
 * at its output and the target folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/Pairing.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/ZipBuilder.hpp"
#include "cli/CliBinary.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawn so that the child keeps
// the test's environment.
extern char** environ;

using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;
namespace fs = std::filesystem;

namespace {

using tessavox::testing::tessavoxBinary;

// A `tessavox receive` child whose standard output is read line by line.
class ReceiverProcess {
public:
    // Puts the binary and "receive" in front of the given options and starts the child with its
    // standard output on a pipe. It returns without waiting for the child to listen; a caller
    // learns that by reading the first line.
    explicit ReceiverProcess(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in this order: the write end becomes standard output, then
        // the read end, which only the parent uses, is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string exe = tessavoxBinary().string();
        args.insert(args.begin(), {exe, "receive"});
        // Built after the insert above, which may move the strings these pointers lead to.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // From here the stream owns the read end, and closing it closes the descriptor. The
        // parent's write end had to be closed first: while it is open, reading after the child's
        // exit would wait instead of reaching the end.
        out_ = ::fdopen(fds[0], "r");
    }
    // A failed assertion can leave a test before wait(), with the child still listening. It is
    // then killed and reaped here; after wait() there is only the stream to close.
    ~ReceiverProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) {
            std::fclose(out_);
        }
    }
    // Blocks until the child has printed a line. Gives JSON null at the end of the output and a
    // discarded value, without throwing, for text that is not JSON. A line has to fit the buffer,
    // or it is split over two calls.
    nlohmann::json nextLine() {
        char buf[65536];
        if (!out_ || !std::fgets(buf, sizeof buf, out_)) {
            return nullptr;
        }
        return nlohmann::json::parse(buf, nullptr, false);
    }
    // Blocks until the child ends and gives its exit status, or -1 if a signal ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The system may reuse the number once the child is reaped, so the destructor must no
        // longer signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Above zero only while there is a child to reap.
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace

TEST(ReceiveCommand, ReceivesOneTransferAndReportsIt) {
    fixtures::TemporaryFolder tmp;
    // Port 0 lets the system pick a free one, which the listening event reports. --once makes the
    // child exit after this transfer; wait() below would otherwise block.
    ReceiverProcess receiver({"--dir", (tmp.path() / "device").string(), "--code", "0420", "--port",
                              "0", "--once", "--json", "--name", "Test iPad"});
    const auto listening = receiver.nextLine();
    ASSERT_EQ(listening["event"], "listening");
    EXPECT_EQ(listening["code"], "0420");
    const auto port = listening["port"].get<std::uint16_t>();

    auto connection = std::make_shared<TCPConnection>("127.0.0.1", port, makeTCPParameters());
    TessavoxFramedChannel::startAndWaitReady(*connection, 15);
    TessavoxFramedChannel channel(connection);
    // The receiver speaks first. Its hello carries the nonce from which the proof is computed, so
    // it has to be read before auth can be sent.
    const auto hello = TessavoxFramedChannel::decode<HelloPayload>(channel.receiveFrame().payload);
    EXPECT_EQ(hello.deviceName, "Test iPad");
    channel.sendJSON(FrameType::auth, AuthPayload{"Test Mac", computePINProof(hello.nonceHex, "0420")});
    ASSERT_TRUE(TessavoxFramedChannel::decode<AuthResultPayload>(channel.receiveFrame().payload).ok);
    // The 2 and the 5 match what follows: two entries, a folder and a file, and the five bytes of
    // "hello".
    channel.sendJSON(FrameType::plan, TransferPlanPayload{"00000000-0000-4000-8000-000000000001",
                                                          {"Tiny.vst3"}, {"Tiny"}, 2, 5, std::nullopt});
    // A folder is announced like a file of size 0 and ended without a chunk in between.
    FileStartPayload folder{TransferRoot::plugins, "Tiny.vst3", 0, true, false, std::nullopt,
                            std::nullopt, false, false};
    channel.sendJSON(FrameType::fileStart, folder);
    channel.sendFrame(FrameType::fileEnd, {});
    // The announced size, 5, is the length of the one chunk sent for it.
    FileStartPayload file{TransferRoot::plugins, "Tiny.vst3/Contents/Info.plist", 5, false, false,
                          std::nullopt, 1.7e9, false, false};
    channel.sendJSON(FrameType::fileStart, file);
    channel.sendFrame(FrameType::fileChunk, "hello");
    channel.sendFrame(FrameType::fileEnd, {});
    channel.sendJSON(FrameType::complete, CompletePayload{{"Tiny.vst3"}, 2, std::nullopt});
    Frame ack = channel.receiveFrame();
    // Progress acknowledgements may come before the final one, and their number is not fixed, so
    // they are skipped.
    while (ack.type == FrameType::progressAck) {
        ack = channel.receiveFrame();
    }
    ASSERT_EQ(ack.type, FrameType::completeAck);
    EXPECT_EQ(TessavoxFramedChannel::decode<CompleteAckPayload>(ack.payload).importedNames,
              std::vector<std::string>{"Tiny.vst3"});

    // The second line of output; the first was the listening event.
    const auto report = receiver.nextLine();
    EXPECT_EQ(report["event"], "transfer");
    EXPECT_EQ(report["result"], "completed");
    EXPECT_EQ(report["macName"], "Test Mac");
    EXPECT_EQ(receiver.wait(), 0);
    // What is sent for the plug-in root lands in "plugins" below --dir.
    std::ifstream in(tmp.path() / "device/plugins/Tiny.vst3/Contents/Info.plist");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "hello");
}

// The free space the receiver advertises is also what it lets in: a plan
// larger than --free-bytes is refused before its first file, with a
// sentence for the Mac, and nothing is written.
TEST(ReceiveCommand, RefusesAPlanLargerThanTheAdvertisedFreeSpace) {
    fixtures::TemporaryFolder tmp;
    ReceiverProcess receiver({"--dir", (tmp.path() / "device").string(), "--code", "0420", "--port",
                              "0", "--once", "--json", "--no-advertise", "--name", "Test iPad",
                              "--free-bytes", "1048576"});
    const auto listening = receiver.nextLine();
    ASSERT_EQ(listening["event"], "listening");
    auto connection = std::make_shared<TCPConnection>(
        "127.0.0.1", listening["port"].get<std::uint16_t>(), makeTCPParameters());
    TessavoxFramedChannel::startAndWaitReady(*connection, 15);
    TessavoxFramedChannel channel(connection);
    const auto hello = TessavoxFramedChannel::decode<HelloPayload>(channel.receiveFrame().payload);
    EXPECT_EQ(hello.freeDiskBytes, 1048576U);
    channel.sendJSON(FrameType::auth, AuthPayload{"Test Mac", computePINProof(hello.nonceHex, "0420")});
    ASSERT_TRUE(TessavoxFramedChannel::decode<AuthResultPayload>(channel.receiveFrame().payload).ok);
    // The plan claims 3,000,000 bytes while only five follow, so the refusal has to rest on the
    // plan and not on what arrives.
    channel.sendJSON(FrameType::plan, TransferPlanPayload{"00000000-0000-4000-8000-000000000001",
                                                          {"Big.vst3"}, {"Big"}, 1, 3'000'000,
                                                          std::nullopt});
    // Sent without waiting for an answer to the plan. The refusal must still reach the Mac, and as
    // the next frame it reads.
    channel.sendJSON(FrameType::fileStart,
                     FileStartPayload{TransferRoot::plugins, "Big.vst3/Contents/Info.plist", 5,
                                      false, false, std::nullopt, std::nullopt, false, false});
    channel.sendFrame(FrameType::fileChunk, "hello");
    channel.sendFrame(FrameType::fileEnd, {});
    const Frame answer = channel.receiveFrame();
    ASSERT_EQ(answer.type, FrameType::error);
    // The amounts are rounded for reading: 3,000,000 bytes become "3 MB" and 1,048,576 become "1
    // MB".
    const std::string sentence =
        "Not enough free space on Test iPad (need 3 MB, only 1 MB available). Select fewer "
        "plug-ins or uncheck large preset libraries.";
    EXPECT_EQ(TessavoxFramedChannel::decode<ErrorPayload>(answer.payload).message, sentence);
    channel.close();

    const auto report = receiver.nextLine();
    EXPECT_EQ(report["result"], "failed");
    // The report repeats the sentence the Mac got, so both sides show the same reason.
    EXPECT_EQ(report["message"], sentence);
    EXPECT_EQ(receiver.wait(), 1);
    // is_empty throws for a path that does not exist, so this also proves that both folders were
    // made although the transfer was refused.
    EXPECT_TRUE(fs::is_empty(tmp.path() / "device" / "plugins"));
    EXPECT_TRUE(fs::is_empty(tmp.path() / "device" / "library"));
}

TEST(ReceiveCommand, RefusesMalformedOptions) {
    fixtures::TemporaryFolder tmp;
    const std::string dir = (tmp.path() / "d").string();
    // Each case pairs a command line with a part of the message it must give. The codes fail by a
    // letter and by a fifth digit; 70000 is above the highest port, 65535.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"receive"}, "receive needs --dir DIR."},
        {{"receive", "--dir", dir, "--code", "12a4"}, "The code must be exactly 4 digits."},
        {{"receive", "--dir", dir, "--code", "12345"}, "The code must be exactly 4 digits."},
        {{"receive", "--dir", dir, "--port", "70000"}, "--port needs a whole number up to 65535."},
        {{"receive", "--dir", dir, "--free-bytes", "-1"}, "--free-bytes needs a whole number"},
    };
    for (const auto& [args, message] : cases) {
        ToolResult r = runToolCapturing(tessavoxBinary(), args);
        EXPECT_EQ(r.exitStatus, 2) << r.standardError;
        EXPECT_NE(r.standardError.find(message), std::string::npos) << r.standardError;
    }
}

// Three runs: a good package reported as JSON, the same package again as plain text, and a file
// that is no archive.
TEST(ReceiveCommand, ImportsAPackageAndReportsItAsJson) {
    fixtures::TemporaryFolder tmp;
    PackageManifest manifest;
    manifest.createdAt = 788'000'000;
    manifest.sourceMacName = "Studio Mac";
    manifest.plugins = {{"Tiny", "Tiny.vst3", std::nullopt, std::nullopt, std::nullopt, 0, 5}};
    const fs::path package = tmp.path() / "Tiny.tessavox";
    // The last entry climbs two levels from "Plugins", one above the package root. It must be
    // skipped with a warning while the rest is still imported and the status stays 0.
    std::ofstream(package, std::ios::binary) << fixtures::buildZip(
        {fixtures::ZipEntry::file("manifest.json", manifest.encoded()),
         fixtures::ZipEntry::file("Plugins/Tiny.vst3/Contents/Info.plist", "hello"),
         fixtures::ZipEntry::file("Plugins/../../outside", "x")});
    const std::string dir = (tmp.path() / "device").string();

    ToolResult r = runToolCapturing(
        tessavoxBinary(), {"receive", "--dir", dir, "--import", package.string(), "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    const auto report = nlohmann::json::parse(r.standardOutput);
    EXPECT_EQ(report["event"], "import");
    EXPECT_EQ(report["manifest"], manifest.toJson());
    EXPECT_EQ(report["importedNames"], nlohmann::json::array({"Tiny.vst3"}));
    // Only "hello" counts: one file, five bytes. The skipped entry adds to neither number.
    EXPECT_EQ(report["filesWritten"], 1);
    EXPECT_EQ(report["bytesWritten"], 5);
    EXPECT_EQ(
        report["warnings"],
        nlohmann::json::array({"Skipped 'outside' because its path leads outside its folder."}));
    std::ifstream in(tmp.path() / "device/plugins/Tiny.vst3/Contents/Info.plist");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "hello");

    // The same folder again: files already there from the first import are no error.
    r = runToolCapturing(tessavoxBinary(), {"receive", "--dir", dir, "--import", package.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    // Just the first line is compared; what comes after it is left open.
    EXPECT_EQ(r.standardOutput.substr(0, r.standardOutput.find('\n')),
              "Imported 1 plug-in and 1 file from Studio Mac.");

    std::ofstream(tmp.path() / "broken.tessavox") << "not a zip";
    r = runToolCapturing(tessavoxBinary(), {"receive", "--dir", (tmp.path() / "other").string(), "--import",
                                    (tmp.path() / "broken.tessavox").string(), "--json"});
    EXPECT_EQ(r.exitStatus, 1);
    // Even with --json a failure goes to standard error alone, so a script never finds half a
    // report.
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(r.standardError,
              "tessavox: This is not a Tessavox package: it is not a ZIP archive.\n");
    // The archive is checked before the target folder is made.
    EXPECT_FALSE(fs::exists(tmp.path() / "other"));
}

TEST(ReceiveCommand, RefusesImportWithListeningOptions) {
    fixtures::TemporaryFolder tmp;
    const std::string dir = (tmp.path() / "d").string();
    // No package is created for these cases: the options must be refused before the file is looked
    // for, or the status would not be 2.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"receive", "--import", "p.tessavox"}, "receive needs --dir DIR."},
        {{"receive", "--dir", dir, "--import"}, "--import"},
        {{"receive", "--dir", dir, "--import", ""}, "The option --import needs a value that is not empty."},
        {{"receive", "--dir", dir, "--import", "p.tessavox", "--once"},
         "--import cannot be combined with --once."},
        {{"receive", "--dir", dir, "--import", "p.tessavox", "--code", "1234"},
         "--import cannot be combined with --code."},
        {{"receive", "--dir", dir, "--import", "p.tessavox", "extra"},
         "receive takes no file arguments."},
    };
    for (const auto& [args, message] : cases) {
        ToolResult r = runToolCapturing(tessavoxBinary(), args);
        EXPECT_EQ(r.exitStatus, 2) << r.standardError;
        EXPECT_NE(r.standardError.find(message), std::string::npos) << r.standardError;
    }
    // Refused options leave the disk as it was.
    EXPECT_FALSE(fs::exists(dir));
}

// Names from a package reach the terminal escaped: no retitled window, no
// cleared screen, no forged line.
TEST(ReceiveCommand, ImportPrintsOutsideNamesEscaped) {
    fixtures::TemporaryFolder tmp;
    PackageManifest manifest;
    manifest.createdAt = 788'000'000;
    // A title sequence, a clear-screen sequence and a line break followed by text that looks like
    // the command's own.
    manifest.sourceMacName = "\x1b]0;PWNED\a\x1b[2J\nFAKE: Received 0 plug-ins";
    manifest.plugins = {{"Tiny", "Tiny.vst3", std::nullopt, std::nullopt, std::nullopt, 0, 5}};
    const fs::path package = tmp.path() / "Hostile.tessavox";
    // The manifest is one source of names and the entry paths another, so the bundle's path
    // carries a colour sequence too.
    std::ofstream(package, std::ios::binary) << fixtures::buildZip(
        {fixtures::ZipEntry::file("manifest.json", manifest.encoded()),
         fixtures::ZipEntry::file("Plugins/Tiny\x1b[31m.vst3/Contents/Info.plist", "hello")});
    ToolResult r = runToolCapturing(
        tessavoxBinary(), {"receive", "--dir", (tmp.path() / "device").string(), "--import", package.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    // The line feed is not in this set because the command ends its own lines with it. The forged
    // line is checked separately below.
    EXPECT_EQ(r.standardOutput.find_first_of("\x1b\a\r"), std::string::npos) << r.standardOutput;
    // The line breaks inside the name come out as a backslash and an "n"; the real one at the end
    // is the command's.
    EXPECT_NE(r.standardOutput.find("from \\x1b]0;PWNED\\x07\\x1b[2J\\nFAKE: Received 0 plug-ins.\n"),
              std::string::npos)
        << r.standardOutput;
    EXPECT_EQ(r.standardOutput.find("\nFAKE"), std::string::npos) << r.standardOutput;
}
