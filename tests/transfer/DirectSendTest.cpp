// The direct send against the real reference receiver and against a scripted
// device, both over real TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "MacCompanion/platform/SystemCalls.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/DirectSend.hpp"
#include "SharedTransfer/Payloads.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "support/FileBytes.hpp"
#include "support/ProcessResources.hpp"
#include "support/ScriptedDevice.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
namespace TP = TessavoxTransferProtocol;
using FrameType = TP::FrameType;
// The request's default digits and the code the reference receivers are set up with. Scripted
// devices never compare it: acceptCode looks at the type of the frame and not at its digits.
constexpr char kCode[] = "4821";
// The name set in the request. The scripted hello says "Pad" instead, so an expected text or state
// with "Studio Pad" also shows which name the sender used. The expected sentences spell it out
// literally and must change together with this constant.
constexpr char kDevice[] = "Studio Pad";

}  // namespace

// googletest finds PrintTo by argument-dependent lookup, which ignores using-directives. That is
// why it stands in tessavox itself, with the unnamed namespace closed before it and reopened after
// it.
void PrintTo(const TransferState& state, std::ostream* os) {
    *os << state.caseName();
    // Several tests expect the same case and differ in the sentence alone, so a mismatch that
    // printed just the case name would tell nothing.
    if (const auto* failed = state.as<TransferState::Failed>()) {
        *os << "(" << failed->message << ")";
    }
}

namespace {

// Keeps what the send reports for a later check. The lock lets a test call states() or last()
// while run() is busy on another thread. The public fields are written under that lock but read
// without it, so read them after run() has returned.
class RecordingObserver : public DirectSendObserver {
  public:
    // Records the state first and calls the hook second, outside the locked block. A hook may
    // therefore call states() or last(), which would deadlock on this non-recursive mutex if it
    // were still held, and it finds the new state already in the list.
    void stateChanged(const TransferState& state) override {
        {
            std::lock_guard guard(lock_);
            states_.push_back(state);
        }
        if (onState) {
            onState(state);
        }
    }
    void helloReceived(const std::string& id, const std::set<std::string>& bundles,
                       std::uint64_t freeBytes) override {
        std::lock_guard guard(lock_);
        helloID = id;
        helloBundles = bundles;
        helloFree = freeBytes;
    }
    void pinRejected() override {
        std::lock_guard guard(lock_);
        ++pinRejections;
    }
    void transferCompleted(const std::string& id, const std::set<std::string>& names) override {
        std::lock_guard guard(lock_);
        completedID = id;
        imported = names;
    }
    // Returns a copy, so a caller can walk the list without the lock while the send goes on adding
    // to it.
    std::vector<TransferState> states() const {
        std::lock_guard guard(lock_);
        return states_;
    }
    // Gives the idle state when nothing was reported. The result is a copy, so keep it in a named
    // variable before using as<>(): the pointer it yields refers into that object.
    TransferState last() const {
        std::lock_guard guard(lock_);
        return states_.empty() ? TransferState::idle() : states_.back();
    }

    std::string helloID;
    std::set<std::string> helloBundles;
    std::uint64_t helloFree = 0;
    int pinRejections = 0;
    std::string completedID;
    std::set<std::string> imported;
    std::function<void(const TransferState&)> onState;  // set before run()

  private:
    mutable std::mutex lock_;
    std::vector<TransferState> states_;
};

using fixtures::readFileBytes;
using fixtures::ScriptedDevice;

// Greets as a device with the given free space. Callers that pass 0 still expect the send to go
// ahead, so 0 does not count as too little room. The bundle names have mixed case to show that the
// observer gets them in lower case.
void sendHello(TessavoxFramedChannel& ch, std::uint64_t freeBytes) {
    ch.sendJSON(
        FrameType::hello,
        TP::HelloPayload{
            1, "Pad", "Tablet", std::string(32, 'a'), freeBytes, {"Old.VST3", "Synth.vst3"}});
}

// Waits for the code and answers it. The default answer accepts; passing {false, message} refuses
// in spite of the function's name. A wrong frame type is recorded as a test failure, but the
// answer still goes out.
void acceptCode(TessavoxFramedChannel& ch, TP::AuthResultPayload answer = {true, std::nullopt}) {
    EXPECT_EQ(ch.receiveFrame().type, FrameType::auth);
    ch.sendJSON(FrameType::authResult, answer);
}

// Reads until a frame of `type`; throws `closed` when the sender hangs up first.
Frame readUntil(TessavoxFramedChannel& ch, FrameType type) {
    // Frames of other types are dropped, so a script cannot look at them later. The loop has no
    // limit of its own: it ends with a match or with the exception of a closed channel.
    for (;;) {
        auto frame = ch.receiveFrame();
        if (frame.type == type) {
            return frame;
        }
    }
}

// Reads and discards until the sender hangs up. Closing a TCP socket with unread data can reset
// the connection, and a reset may cost the sender the answer the script has just sent. The two
// caught types are the expected end here; another exception leaves the function.
void drain(TessavoxFramedChannel& ch) {
    try {
        for (;;) {
            ch.receiveFrame();
        }
    } catch (const TessavoxChannelError&) {
    } catch (const std::system_error&) {
    }
}

// Gives each test its own folder with a small Mac layout. binary_ mirrors the executable on disk
// and totalBytes() counts from it, so a test that wants another size changes both: it assigns
// binary_ and then calls writeFile.
class DirectSendTest : public ::testing::Test {
  protected:
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders. mac_ has to be set before makePlugin(), which writes its files beneath it.
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("direct-send-" + std::to_string(rd()));
        fs::create_directories(dir_);
        mac_ = dir_ / "mac";
        plugin_ = makePlugin();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Opening without append replaces old content, so the same call also restores a file that a
    // test has altered. The temporary stream is closed at the end of its statement, so the bytes
    // are on their way to the file before the caller goes on.
    static void writeFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // A bundle with an executable of two and a half chunks and a preset folder.
    DiscoveredMacPlugin makePlugin() {
        const fs::path bundle = mac_ / "Library/Audio/Plug-Ins/VST3/Synth.vst3";
        // Two full chunks and a half one, so the receiver has to join three pieces, the last of
        // them short.
        binary_.resize(TP::chunkByteSize * 5 / 2);
        // The values run 0, 7, 14 up to 245 and go on with 1, since 36 * 7 = 252 and 252 % 251 =
        // 1. The pattern repeats every 251 bytes. As 251 is prime, chunks start at different
        // points of it unless their size is a multiple of 251, so swapped or repeated chunks show
        // up in a comparison.
        for (std::size_t i = 0; i < binary_.size(); ++i) {
            binary_[i] = static_cast<char>(i * 7 % 251);
        }
        writeFile(bundle / "Contents/MacOS/Synth", binary_);
        writeFile(bundle / "Contents/Info.plist", "<plist/>");
        const fs::path presets = mac_ / "Library/Application Support/Synth/Presets";
        writeFile(presets / "Warm.preset", "warm");
        writeFile(presets / "Bank/Bright.preset", "bright");

        DiscoveredMacPlugin p;
        p.id = "synth";
        p.displayName = "Synth";
        p.bundleName = "Synth.vst3";
        p.format = "VST3";
        p.category = MacPluginCategory::instrument;
        p.bundleURL = bundle;
        p.hasAppleSilicon = true;
        DiscoveredAssetFolder folder;
        folder.id = "presets";
        folder.title = "Presets";
        folder.sourceURL = presets;
        // The place on the device differs from the one on the Mac: files from Library/Application
        // Support/Synth/Presets are expected beneath library/Synth/Presets in the receiver's
        // folder.
        folder.destinationLibrarySubpath = "Synth/Presets";
        folder.isIncluded = true;
        p.assetFolders.push_back(folder);
        return p;
    }

    // Bytes of every regular file the send streams for `plugin_`.
    [[nodiscard]] std::uint64_t totalBytes() const {
        // The three small files add 8 + 4 + 6 = 18 bytes to the executable. Files that a test
        // writes beside these are not counted.
        return binary_.size() + std::string("<plist/>warmbright").size();
    }

    // Builds a fresh request with a copy of plugin_ as it is now. It touches no network, so a test
    // can still change fields such as the limits before it hands the request to a DirectSend.
    DirectSendRequest request(std::uint16_t port, const std::string& digits = kCode) {
        DirectSendRequest r;
        r.plugins = {plugin_};
        r.environment = HostEnvironment{}.withSystemRoot(mac_).withHome(dir_ / "home");
        r.host = "127.0.0.1";
        r.port = port;
        r.deviceID = "device-1";
        r.deviceName = kDevice;
        r.macName = "Test Mac";
        r.digits = digits;
        return r;
    }

    // run() blocks until the send is over, so the last recorded state is its result. The device is
    // not joined here: callers do that themselves to see whether the script failed.
    TransferState runAgainst(const ScriptedDevice& device, RecordingObserver& observer) {
        DirectSend send(request(device.port()), observer);
        send.run();
        return observer.last();
    }

    fs::path dir_;
    fs::path mac_;
    std::string binary_;
    DiscoveredMacPlugin plugin_;
};

TEST_F(DirectSendTest, CompletedTransferToTheReferenceReceiver) {
    ReceiverOptions options;
    options.directory = dir_ / "device";
    options.code = kCode;
    options.bindAddress = "127.0.0.1";
    options.freeBytes = 0;
    ReferenceReceiver receiver(options);
    // run() below blocks this thread until the transfer ends, so the receiver needs a thread of
    // its own or neither side could move on.
    auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });

    RecordingObserver observer;
    DirectSend send(request(receiver.port()), observer);
    send.run();
    // Waits until the receiver has finished, and rethrows its exception if it threw. The files on
    // disk are compared after this, when it writes no more.
    const ReceivedTransfer received = served.get();

    EXPECT_EQ(received.result, ReceivedTransfer::Result::completed) << received.message;
    EXPECT_EQ(received.macName, "Test Mac");
    EXPECT_EQ(readFileBytes(options.directory / "plugins/Synth.vst3/Contents/MacOS/Synth"),
              binary_);
    EXPECT_EQ(readFileBytes(options.directory / "library/Synth/Presets/Bank/Bright.preset"),
              "bright");
    EXPECT_EQ(readFileBytes(options.directory / "library/Synth/Presets/Warm.preset"), "warm");

    const auto last = observer.last();
    const auto* done = last.as<TransferState::Completed>();
    ASSERT_NE(done, nullptr) << last.caseName();
    EXPECT_EQ(done->deviceName, kDevice);
    EXPECT_EQ(done->requestedCount, 1);
    EXPECT_EQ(done->importedCount, static_cast<std::int64_t>(received.importedNames.size()));
    EXPECT_EQ(done->fileCount, received.filesWritten);
    // The executable, the property list and two presets. The fixed number is needed because the
    // line above would also hold if both sides left out the same file.
    EXPECT_EQ(done->fileCount, 4);
    EXPECT_EQ(done->warnings, received.warnings);
    EXPECT_EQ(observer.completedID, "device-1");
    // The receiver reports names in their own case, the observer gets them in lower case, so they
    // are lowered here before the sets are compared.
    std::set<std::string> expectedImported;
    for (const auto& n : received.importedNames) {
        expectedImported.insert(text::lowercased(n));
    }
    EXPECT_EQ(observer.imported, expectedImported);
    EXPECT_EQ(observer.helloID, "device-1");

    // The finishing state comes right before the result, with its own text.
    const auto states = observer.states();
    // Without this stop, a list with fewer than two states would make size() - 2 wrap around to a
    // huge index.
    ASSERT_GE(states.size(), 2U);
    EXPECT_EQ(states[states.size() - 2],
              TransferState::finishing("Finishing setup on Studio Pad\u2026"));
}

// A sentence from the device is shown unchanged. Without one, the sender uses its own, which names
// the device.
TEST_F(DirectSendTest, WrongCodeShowsTheDeviceMessageOrOurOwn) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"Code expired.", "Code expired."},
        {std::nullopt, "Wrong 4-digit code. Check the code on Studio Pad and try again."},
    };
    for (const auto& [message, expected] : cases) {
        // The init-capture gives the structured binding a plain name that the lambda may capture,
        // which older compilers and standards refuse for the binding itself. It is a reference
        // into cases, which outlives the device.
        ScriptedDevice device([&message = message](TessavoxFramedChannel& ch) {
            sendHello(ch, 0);
            acceptCode(ch, {false, message});
            drain(ch);
        });
        RecordingObserver observer;
        EXPECT_EQ(runAgainst(device, observer), TransferState::failed(expected));
        // Exactly one: a refused code ends the send, with no second try on the same connection.
        EXPECT_EQ(observer.pinRejections, 1);
        EXPECT_EQ(observer.helloBundles, (std::set<std::string>{"old.vst3", "synth.vst3"}));
        EXPECT_EQ(device.join(), "");
    }
}

TEST_F(DirectSendTest, FreeSpaceCheckWithItsMarginAndBoundary) {
    // The limit is inclusive. With exactly the total plus the margin free the plan goes out; with
    // one byte less the send stops before it.
    const std::uint64_t needed = totalBytes() + kFreeSpaceMarginBytes;
    for (const std::uint64_t free : {needed, needed - 1}) {
        // Written by the script on the device's side and read by the test, so the checks on it
        // come after device.join().
        FrameType afterAuth{};
        ScriptedDevice device([&](TessavoxFramedChannel& ch) {
            sendHello(ch, free);
            acceptCode(ch);
            afterAuth = ch.receiveFrame().type;
            // The plan already proves that the space check passed. The error frame then ends the
            // send early, with a sentence that cannot be confused with the one about space.
            if (afterAuth == FrameType::plan) {
                ch.sendJSON(FrameType::error, TP::ErrorPayload{"Stopped by the test."});
            }
            drain(ch);
        });
        RecordingObserver observer;
        const auto state = runAgainst(device, observer);
        EXPECT_EQ(device.join(), "");
        EXPECT_EQ(observer.helloFree, free);
        if (free == needed) {
            EXPECT_EQ(afterAuth, FrameType::plan);
            EXPECT_EQ(state, TransferState::failed("Stopped by the test."));
        } else {
            // The sender tells the device that it gives up instead of just closing the connection.
            EXPECT_EQ(afterAuth, FrameType::cancel);
            EXPECT_EQ(state, TransferState::failed(
                                 "Not enough free space on Studio Pad (need " +
                                 text::formatByteCount(totalBytes()) + ", only " +
                                 text::formatByteCount(free) +
                                 " available). Select fewer plug-ins or uncheck large preset "
                                 "libraries."));
        }
    }
}

TEST_F(DirectSendTest, DeviceEndsTheTransferMidFile) {
    // Three ways for the device to stop: an error with a sentence, which is shown as it is; an
    // error whose payload cannot be parsed, which falls back to a general sentence; and a cancel
    // without payload.
    const std::vector<std::pair<std::function<void(TessavoxFramedChannel&)>, TransferState>> cases =
        {
            {[](TessavoxFramedChannel& ch) {
                 ch.sendJSON(FrameType::error, TP::ErrorPayload{"The device storage failed."});
             },
             TransferState::failed("The device storage failed.")},
            {[](TessavoxFramedChannel& ch) { ch.sendFrame(FrameType::error, "not json"); },
             TransferState::failed("Studio Pad stopped the transfer.")},
            {[](TessavoxFramedChannel& ch) { ch.sendFrame(FrameType::cancel, {}); },
             TransferState::failed("Transfer was cancelled on Studio Pad.")},
        };
    for (const auto& [deviceAction, expected] : cases) {
        ScriptedDevice device([&deviceAction = deviceAction](TessavoxFramedChannel& ch) {
            sendHello(ch, 0);
            acceptCode(ch);
            // Once a chunk has arrived the plan is behind the sender, so the device's answer meets
            // it while it sends files or waits for the result.
            readUntil(ch, FrameType::fileChunk);
            // Ignored frames change nothing.
            ch.sendJSON(FrameType::progressAck, TP::ProgressAckPayload{0, 1});
            deviceAction(ch);
            drain(ch);
        });
        RecordingObserver observer;
        const auto state = runAgainst(device, observer);
        EXPECT_EQ(state, expected);
        // Looks at the whole history, as a Completed that was later replaced by a failure would
        // not show in the last state.
        for (const auto& s : observer.states()) {
            EXPECT_FALSE(s.is<TransferState::Completed>());
        }
        EXPECT_EQ(device.join(), "");
    }
}

TEST_F(DirectSendTest, DeviceHangsUpMidFile) {
    ScriptedDevice device([](TessavoxFramedChannel& ch) {
        sendHello(ch, 0);
        acceptCode(ch);
        readUntil(ch, FrameType::fileChunk);
        ch.close();
    });
    RecordingObserver observer;
    const auto state = runAgainst(device, observer);
    EXPECT_EQ(device.join(), "");
    // Whether the reader sees the end of the stream or the sender sees the
    // reset first depends on the system; both are worded for the user.
    const std::set<std::string> acceptable = {
        "Connection to Studio Pad was interrupted. Keep Tessavox's 'Get from Mac' screen open "
        "and try again.",
        "Studio Pad stopped the transfer or closed the 'Get from Mac' screen. Check your device "
        "and try again."};
    const auto* failed = state.as<TransferState::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(acceptable.contains(failed->message)) << failed->message;
}

TEST_F(DirectSendTest, ConnectionRefused) {
    // A bound socket that does not listen refuses connections.
    const int fd = systemcalls::closeOnExecSocket(AF_INET, SOCK_STREAM);
    // Zeroed, so the port is 0 and the system picks a free one at bind. getsockname then reads
    // back which port it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(::bind(fd, raw, length), 0);
    ::getsockname(fd, raw, &length);

    RecordingObserver observer;
    // The socket stays open until run() has returned. If it were closed earlier, another process
    // could take the port and listen on it.
    DirectSend send(request(ntohs(address.sin_port)), observer);
    send.run();
    ::close(fd);
    EXPECT_EQ(observer.last(),
              TransferState::failed("Couldn't reach Studio Pad. Make sure Tessavox's 'Get from "
                                    "Mac' screen is still open on the same Wi-Fi or USB-C."));
}

TEST_F(DirectSendTest, VanishedSourceFileIsNotANetworkError) {
    const fs::path binary = plugin_.bundleURL / "Contents/MacOS/Synth";
    ScriptedDevice device([&](TessavoxFramedChannel& ch) {
        // The sender built its queue before connecting; the file goes now.
        fs::remove(binary);
        // Greeting after the removal fixes the order: the sender waits for the hello and for the
        // answer to its code before it opens files, so it cannot get hold of this one in time.
        sendHello(ch, 0);
        acceptCode(ch);
        drain(ch);
    });
    RecordingObserver observer;
    // The sentence has to carry the path and the system's reason. A reading error on the Mac must
    // not be reported as an interrupted connection, which would send the user to look at the wrong
    // device.
    EXPECT_EQ(runAgainst(device, observer),
              TransferState::failed("Could not complete transfer: Cannot open " + binary.string() +
                                    ": No such file or directory."));
    EXPECT_EQ(device.join(), "");
}

TEST_F(DirectSendTest, CancelWhileSendingLeavesNoFailure) {
    // The file is far larger than the device's 64 KiB receive buffer, so that the sender is still
    // busy with it when the cancel comes.
    binary_.assign(12 * 1024 * 1024, 'z');
    writeFile(plugin_.bundleURL / "Contents/MacOS/Synth", binary_);
    std::promise<void> chunkArrived;
    ScriptedDevice device(
        [&](TessavoxFramedChannel& ch) {
            sendHello(ch, 0);
            acceptCode(ch);
            readUntil(ch, FrameType::fileChunk);
            chunkArrived.set_value();
            drain(ch);
        },
        64 * 1024);
    RecordingObserver observer;
    DirectSend send(request(device.port()), observer);
    std::thread runner([&] { send.run(); });
    chunkArrived.get_future().wait();
    // Counted after the first chunk arrived and before the cancel, so the loop below looks at just
    // those states that came around or after it.
    const std::size_t statesBeforeCancel = observer.states().size();
    send.cancel();
    runner.join();
    EXPECT_EQ(device.join(), "");
    const auto states = observer.states();
    for (std::size_t i = statesBeforeCancel; i < states.size(); ++i) {
        // A progress report already under way may still be recorded after the cancel, so Sending
        // is allowed and nothing else.
        EXPECT_TRUE(states[i].is<TransferState::Sending>()) << states[i].caseName();
    }
    for (const auto& s : states) {
        EXPECT_FALSE(s.is<TransferState::Failed>());
        EXPECT_FALSE(s.is<TransferState::Completed>());
    }
}

// A cancel in the middle of many small files, while the receiver is still
// working through what was in flight and answering with progress: it must
// read the cancel and report a cancellation, not a reset connection.
TEST_F(DirectSendTest, CancelReachesTheReferenceReceiverAsACancellation) {
    // 10,000 files of 4,096 bytes make 40,960,000 bytes, enough to keep both sides working when
    // the cancel is sent.
    for (int i = 0; i < 10'000; ++i) {
        writeFile(plugin_.bundleURL / "Contents/Resources/Presets" / (std::to_string(i) + ".preset"),
                  std::string(4096, 'p'));
    }
    ReceiverOptions options;
    options.directory = dir_ / "device";
    options.code = kCode;
    options.bindAddress = "127.0.0.1";
    ReferenceReceiver receiver(options);
    auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });

    RecordingObserver observer;
    std::promise<void> sending;
    std::once_flag once;
    // Sending is reported many times, but a promise can be set just once and throws on a second
    // try, hence call_once. The hook is assigned before the runner starts because stateChanged
    // reads it without the lock.
    observer.onState = [&](const TransferState& state) {
        if (state.is<TransferState::Sending>()) {
            std::call_once(once, [&] { sending.set_value(); });
        }
    };
    DirectSend send(request(receiver.port()), observer);
    std::thread runner([&] { send.run(); });
    sending.get_future().wait();
    send.cancel();
    runner.join();
    const ReceivedTransfer received = served.get();

    // Checks the receiver's view: it must have read the cancel frame itself. A connection that
    // merely broke would not give this result.
    EXPECT_EQ(received.result, ReceivedTransfer::Result::cancelled) << received.message;
    for (const auto& state : observer.states()) {
        EXPECT_FALSE(state.is<TransferState::Failed>()) << state.caseName();
    }
}

// A device that never greets, one that never answers the code and one that
// goes silent after `complete`: each ends the send with its own sentence once
// its limit (here shortened; the others keep theirs) has passed, instead of
// waiting forever.
TEST_F(DirectSendTest, ASilentDeviceEndsTheSendWithASentence) {
    using std::chrono::milliseconds;
    // Shortens the one limit under test and leaves the other two at their normal values. The
    // limits are given by position: hello, answer to the code, silence before the final result.
    constexpr milliseconds kShort(50);
    struct Case {
        ScriptedDevice::Script script;
        DirectSendLimits limits;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[](TessavoxFramedChannel& ch) { drain(ch); },
         {kShort, kAuthResultTimeLimit, kFinalResultSilenceLimit},
         "Studio Pad did not answer. Make sure Tessavox's 'Get from Mac' screen is open on it "
         "and no other Mac is sending to it, then try again."},
        {[](TessavoxFramedChannel& ch) {
             sendHello(ch, 0);
             drain(ch);
         },
         {kHelloTimeLimit, kShort, kFinalResultSilenceLimit},
         "Studio Pad did not answer the code. Check the device and try again."},
        {[](TessavoxFramedChannel& ch) {
             sendHello(ch, 0);
             acceptCode(ch);
             readUntil(ch, FrameType::complete);
             // Progress after the complete frame is not the final answer. The silence that follows
             // it must still end the send.
             ch.sendJSON(FrameType::progressAck, TP::ProgressAckPayload{4, 10});
             drain(ch);
         },
         {kHelloTimeLimit, kAuthResultTimeLimit, kShort},
         "Studio Pad stopped answering while finishing setup. Check the device and try again."},
    };
    for (const auto& c : cases) {
        ScriptedDevice device(c.script);
        RecordingObserver observer;
        auto r = request(device.port());
        r.limits = c.limits;
        DirectSend send(r, observer);
        send.run();
        EXPECT_EQ(observer.last(), TransferState::failed(c.expected));
        EXPECT_EQ(device.join(), "");
    }
}

TEST_F(DirectSendTest, LargeFileShowsProgress) {
    binary_.assign(12 * 1024 * 1024, 'p');
    writeFile(plugin_.bundleURL / "Contents/MacOS/Synth", binary_);
    ScriptedDevice device(
        [](TessavoxFramedChannel& ch) {
            sendHello(ch, 0);
            acceptCode(ch);
            readUntil(ch, FrameType::fileChunk);
            // The sender is now blocked on a full socket; when it goes on,
            // more than the progress interval has passed since its plan.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            readUntil(ch, FrameType::complete);
            // The answer differs from what was sent on purpose: 7 files although four went out,
            // and a bundle name in capitals. The checks below thus show that the count comes from
            // the device and that the name is lowered.
            ch.sendJSON(FrameType::completeAck,
                        TP::CompleteAckPayload{true, {"SYNTH.vst3"}, 7, {"device note"}});
        },
        64 * 1024);
    RecordingObserver observer;
    const auto state = runAgainst(device, observer);
    EXPECT_EQ(device.join(), "");
    std::vector<TransferState::Sending> sendings;
    for (const auto& s : observer.states()) {
        if (const auto* sending = s.as<TransferState::Sending>()) {
            sendings.push_back(*sending);
        }
    }
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(sendings.empty());
    for (const auto& s : sendings) {
        EXPECT_EQ(s.deviceName, kDevice);
        // Progress stops short of 1 while files are sent, since the device still has to finish its
        // setup and report the result.
        EXPECT_LE(s.progress, 0.98);
        EXPECT_LE(s.bytesSent, s.totalBytes);
        // binary_ was replaced above, so this is 12 * 1024 * 1024 + 18 = 12,582,930 bytes.
        EXPECT_EQ(s.totalBytes, totalBytes());
        EXPECT_GT(s.mbPerSecond, 0);
    }
    EXPECT_EQ(state, TransferState::completed({kDevice, 1, 1, 7, {"device note"}}));
    EXPECT_EQ(observer.imported, std::set<std::string>{"synth.vst3"});
}

}  // namespace
}  // namespace tessavox

namespace tessavox {
namespace {

// Passes frames both ways between the sender and the real receiver and calls
// `beforeMacFrame` before each frame of the Mac goes on, so a test can act at
// an exact point of the stream. The small receive buffer keeps the sender from
// reading far ahead of the frame being relayed.
class Relay {
  public:
    // Connects to the receiver once the sender has connected to the relay, then copies frames with
    // one loop per direction. When either side ends, its loop closes the channel of the other
    // side, which makes the other loop throw and end too.
    Relay(std::uint16_t receiverPort, std::function<void(const Frame&)> beforeMacFrame)
        : device_(
              [receiverPort, hook = std::move(beforeMacFrame)](TessavoxFramedChannel& mac) {
                  auto connection = std::make_shared<TCPConnection>("127.0.0.1", receiverPort,
                                                                    TP::makeTCPParameters());
                  TessavoxFramedChannel receiver(connection);
                  TessavoxFramedChannel::startAndWaitReady(*connection, kConnectTimeoutSeconds);
                  // Carries the receiver's answers back. It needs its own thread because the loop
                  // below blocks while it waits for the next frame of the Mac.
                  std::thread back([&] {
                      try {
                          for (;;) {
                              const Frame f = receiver.receiveFrame();
                              mac.sendFrame(f.type, f.payload);
                          }
                      } catch (const std::exception&) {
                      }
                      mac.close();
                  });
                  try {
                      for (;;) {
                          const Frame f = mac.receiveFrame();
                          // Runs before the frame goes on, so a change made here happens before
                          // the receiver sees this frame. The sender is not stopped meanwhile; the
                          // buffers alone limit how far ahead it gets.
                          hook(f);
                          receiver.sendFrame(f.type, f.payload);
                      }
                  } catch (const std::exception&) {
                  }
                  // Must come before the join. If the sender hung up first, the back thread would
                  // still be waiting for a frame from the receiver, and the join would wait with
                  // it.
                  receiver.close();
                  back.join();
              },
              64 * 1024) {}
    [[nodiscard]] std::uint16_t port() const { return device_.port(); }

  private:
    ScriptedDevice device_;
};

// A source file that changes size after its first chunk left: the device
// refuses the extra bytes of a grown file, and keeps no copy of either.
TEST_F(DirectSendTest, SourceFileChangingSizeWhileSentIsNeverKeptHalfWritten) {
    binary_.assign(12 * 1024 * 1024, 'g');
    const fs::path source = plugin_.bundleURL / "Contents/MacOS/Synth";
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"grows",
         [&] {
             // Appends 1 << 20 bytes, one MiB beyond the size that the plan announced.
             std::ofstream(source, std::ios::binary | std::ios::app) << std::string(1 << 20, 'x');
         }},
        {"shrinks", [&] { fs::resize_file(source, 100'000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the full 12 MiB back, since the case before has changed the file.
        writeFile(source, binary_);
        // A folder for each case, so that files received in one cannot affect the checks of the
        // next.
        const fs::path deviceDir = dir_ / (std::string("device-") + c.what);
        ReceiverOptions options;
        options.directory = deviceDir;
        options.code = kCode;
        options.bindAddress = "127.0.0.1";
        ReferenceReceiver receiver(options);
        auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });
        bool changed = false;
        Relay relay(receiver.port(), [&](const Frame& f) {
            // The property list and the presets hold a few bytes each, so a full chunk belongs to
            // the executable. The flag limits the change to the first such chunk.
            if (!changed && f.type == FrameType::fileChunk &&
                f.payload.size() == TP::chunkByteSize) {
                changed = true;
                c.change();
            }
        });
        RecordingObserver observer;
        DirectSend send(request(relay.port()), observer);
        send.run();
        const ReceivedTransfer received = served.get();
        // Without a change the remaining checks would be about an ordinary transfer, so this makes
        // sure the hook has fired.
        EXPECT_TRUE(changed);
        EXPECT_FALSE(fs::exists(deviceDir / "plugins/Synth.vst3/Contents/MacOS/Synth"));

        const auto last = observer.last();
        // Extra bytes make the device fail the whole transfer. Missing bytes cost just the one
        // file: the rest arrives, and a warning names what was skipped.
        if (std::string(c.what) == "grows") {
            EXPECT_EQ(received.result, ReceivedTransfer::Result::failed);
            EXPECT_EQ(last, TransferState::failed(
                                "Received more data for 'Synth' than its announced size."));
        } else {
            EXPECT_EQ(received.result, ReceivedTransfer::Result::completed);
            const auto* done = last.as<TransferState::Completed>();
            ASSERT_NE(done, nullptr) << last.caseName();
            EXPECT_EQ(done->warnings,
                      std::vector<std::string>{
                          "Skipped 'Synth' because it changed on the Mac while it was sent."});
            // Four files were queued and the shrunken executable is left out, which leaves three.
            EXPECT_EQ(done->fileCount, 3);
            EXPECT_EQ(readFileBytes(deviceDir / "library/Synth/Presets/Warm.preset"), "warm");
        }
    }
}

// Whatever way a send ends, it leaves no thread and no open descriptor behind.
TEST_F(DirectSendTest, EveryEndingLeavesNoThreadOrSocketBehind) {
    binary_.assign(4 * 1024 * 1024, 'q');
    writeFile(plugin_.bundleURL / "Contents/MacOS/Synth", binary_);
    // Both counts are taken before the first send and compared for equality later, so threads and
    // descriptors that the process already holds do not matter.
    const std::size_t threads = fixtures::threadCount();
    const std::size_t descriptors = fixtures::openDescriptorCount();

    const std::vector<std::pair<const char*, ScriptedDevice::Script>> endings = {
        {"wrong code",
         [](TessavoxFramedChannel& ch) {
             sendHello(ch, 0);
             acceptCode(ch, {false, "Wrong code."});
         }},
        {"hang-up mid-file",
         [](TessavoxFramedChannel& ch) {
             sendHello(ch, 0);
             acceptCode(ch);
             readUntil(ch, FrameType::fileChunk);
         }},
        {"device error",
         [](TessavoxFramedChannel& ch) {
             sendHello(ch, 0);
             acceptCode(ch);
             readUntil(ch, FrameType::fileChunk);
             ch.sendJSON(FrameType::error, TP::ErrorPayload{"Disk full."});
             drain(ch);
         }},
        {"completed",
         [](TessavoxFramedChannel& ch) {
             sendHello(ch, 0);
             acceptCode(ch);
             readUntil(ch, FrameType::complete);
             ch.sendJSON(FrameType::completeAck,
                         TP::CompleteAckPayload{true, {"Synth.vst3"}, 4, {}});
         }},
    };
    for (const auto& [name, script] : endings) {
        SCOPED_TRACE(name);
        {
            // The device runs in this same process, so its thread and sockets count as well. The
            // inner block destroys it and the observer before the counts are taken.
            ScriptedDevice device(script, 64 * 1024);
            RecordingObserver observer;
            runAgainst(device, observer);
        }
        EXPECT_EQ(fixtures::threadCount(), threads);
        EXPECT_EQ(fixtures::openDescriptorCount(), descriptors);
    }
    // And a cancel from another thread once the device has stopped reading:
    // the sender soon blocks in a write, and the cancel must not wait for it.
    binary_.assign(16 * 1024 * 1024, 'q');
    writeFile(plugin_.bundleURL / "Contents/MacOS/Synth", binary_);
    {
        std::promise<void> stalled;
        std::promise<void> release;
        auto released = release.get_future().share();
        ScriptedDevice device(
            [&](TessavoxFramedChannel& ch) {
                sendHello(ch, 0);
                acceptCode(ch);
                readUntil(ch, FrameType::fileChunk);
                stalled.set_value();
                // The device keeps the connection open but reads no more, so the 16 MiB file soon
                // fills the buffers and the sender's write blocks.
                released.wait();
            },
            64 * 1024);
        RecordingObserver observer;
        DirectSend send(request(device.port()), observer);
        std::thread runner([&] { send.run(); });
        stalled.get_future().wait();
        // The device is still waiting at this point, so run() has to return without a single
        // further read on the other side.
        send.cancel();
        runner.join();
        // Released after the join, or the device could have helped the blocked write along and
        // hidden a cancel that waits for it. It must still happen inside this block, because the
        // script would otherwise never leave its wait.
        release.set_value();
    }
    EXPECT_EQ(fixtures::threadCount(), threads);
    EXPECT_EQ(fixtures::openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace tessavox
