#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/Pairing.hpp"
#include "support/FakeMacLayout.hpp"
#include "cli/CliBinary.hpp"

extern char** environ;

using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;
namespace fs = std::filesystem;

namespace {

fs::path binary() { return tessavox::testing::tessavoxBinary(); }

// A `tessavox receive` child whose standard output is read line by line.
class ReceiverProcess {
public:
    explicit ReceiverProcess(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string exe = binary().string();
        args.insert(args.begin(), {exe, "receive"});
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    ~ReceiverProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) {
            std::fclose(out_);
        }
    }
    nlohmann::json nextLine() {
        char buf[65536];
        if (!out_ || !std::fgets(buf, sizeof buf, out_)) {
            return nullptr;
        }
        return nlohmann::json::parse(buf, nullptr, false);
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace

TEST(ReceiveCommand, ReceivesOneTransferAndReportsIt) {
    fixtures::TemporaryFolder tmp;
    ReceiverProcess receiver({"--dir", (tmp.path() / "device").string(), "--code", "0420", "--port",
                              "0", "--once", "--json", "--name", "Test iPad"});
    const auto listening = receiver.nextLine();
    ASSERT_EQ(listening["event"], "listening");
    EXPECT_EQ(listening["code"], "0420");
    const auto port = listening["port"].get<std::uint16_t>();

    auto connection = std::make_shared<TCPConnection>("127.0.0.1", port, makeTCPParameters());
    TessavoxFramedChannel::startAndWaitReady(*connection, 15);
    TessavoxFramedChannel channel(connection);
    const auto hello = TessavoxFramedChannel::decode<HelloPayload>(channel.receiveFrame().payload);
    EXPECT_EQ(hello.deviceName, "Test iPad");
    channel.sendJSON(FrameType::auth, AuthPayload{"Test Mac", computePINProof(hello.nonceHex, "0420")});
    ASSERT_TRUE(TessavoxFramedChannel::decode<AuthResultPayload>(channel.receiveFrame().payload).ok);
    channel.sendJSON(FrameType::plan, TransferPlanPayload{"00000000-0000-4000-8000-000000000001",
                                                          {"Tiny.vst3"}, {"Tiny"}, 2, 5, std::nullopt});
    FileStartPayload folder{TransferRoot::plugins, "Tiny.vst3", 0, true, false, std::nullopt,
                            std::nullopt, false, false};
    channel.sendJSON(FrameType::fileStart, folder);
    channel.sendFrame(FrameType::fileEnd, {});
    FileStartPayload file{TransferRoot::plugins, "Tiny.vst3/Contents/Info.plist", 5, false, false,
                          std::nullopt, 1.7e9, false, false};
    channel.sendJSON(FrameType::fileStart, file);
    channel.sendFrame(FrameType::fileChunk, "hello");
    channel.sendFrame(FrameType::fileEnd, {});
    channel.sendJSON(FrameType::complete, CompletePayload{{"Tiny.vst3"}, 2, std::nullopt});
    Frame ack = channel.receiveFrame();
    while (ack.type == FrameType::progressAck) {
        ack = channel.receiveFrame();
    }
    ASSERT_EQ(ack.type, FrameType::completeAck);
    EXPECT_EQ(TessavoxFramedChannel::decode<CompleteAckPayload>(ack.payload).importedNames,
              std::vector<std::string>{"Tiny.vst3"});

    const auto report = receiver.nextLine();
    EXPECT_EQ(report["event"], "transfer");
    EXPECT_EQ(report["result"], "completed");
    EXPECT_EQ(report["macName"], "Test Mac");
    EXPECT_EQ(receiver.wait(), 0);
    std::ifstream in(tmp.path() / "device/plugins/Tiny.vst3/Contents/Info.plist");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "hello");
}

TEST(ReceiveCommand, RefusesMalformedOptions) {
    fixtures::TemporaryFolder tmp;
    const std::string dir = (tmp.path() / "d").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"receive"}, "receive needs --dir DIR."},
        {{"receive", "--dir", dir, "--code", "12a4"}, "The code must be exactly 4 digits."},
        {{"receive", "--dir", dir, "--code", "12345"}, "The code must be exactly 4 digits."},
        {{"receive", "--dir", dir, "--port", "70000"}, "--port needs a whole number up to 65535."},
        {{"receive", "--dir", dir, "--free-bytes", "-1"}, "--free-bytes needs a whole number"},
    };
    for (const auto& [args, message] : cases) {
        ToolResult r = runToolCapturing(binary(), args);
        EXPECT_EQ(r.exitStatus, 2) << r.standardError;
        EXPECT_NE(r.standardError.find(message), std::string::npos) << r.standardError;
    }
}
