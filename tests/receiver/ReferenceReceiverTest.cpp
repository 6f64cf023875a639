// The reference receiver against a scripted Mac over real TCP on 127.0.0.1:
// a well-behaved transfer, then a table of hostile senders. After each case
// nothing may exist beside the receiver's folder except an untouched
// sentinel folder, and no temporary or half-written file may be left.
#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include "MacCompanion/platform/SystemCalls.hpp"
#include "SharedTransfer/Pairing.hpp"
#include "receiver/FreeSpace.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "receiver/ScriptedMac.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "support/SmallFileSystem.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
namespace TP = TessavoxTransferProtocol;
using fixtures::readFileBytes;
using fixtures::writeFileBytes;
using peers::fileEntry;
using peers::folderEntry;
using peers::linkEntry;
using peers::ScriptedMac;
using Result = ReceivedTransfer::Result;
constexpr auto kPlugins = TP::TransferRoot::plugins;
constexpr auto kLibrary = TP::TransferRoot::library;
constexpr char kCode[] = "1234";

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 7) & 0xff);
    }
    return bytes;
}

// A connection from `source` (any 127.x.y.z on Linux), standing for a
// neighbour on the network; null where the system has no such address.
struct Neighbour {
    std::shared_ptr<TCPConnection> connection;
    std::unique_ptr<TessavoxFramedChannel> channel;

    // Greeted with hello (true), or closed unread (false).
    bool greeted() {
        try {
            // The limit only ends a receiver that does neither.
            const auto frame =
                channel->receiveFrame(std::chrono::steady_clock::now() + std::chrono::minutes(2));
            return frame.type == TP::FrameType::hello;
        } catch (const std::exception&) {
            return false;
        }
    }
};

std::optional<Neighbour> connectFrom(const char* source, std::uint16_t port) {
    const int fd = systemcalls::closeOnExecSocket(AF_INET, SOCK_STREAM);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    Neighbour neighbour;
    neighbour.connection = TCPConnection::adoptConnected(fd, TP::makeTCPParameters());
    neighbour.channel = std::make_unique<TessavoxFramedChannel>(neighbour.connection);
    return neighbour;
}

class ReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFileBytes(sentinel() / "keep.txt", "keep");
        start();
    }

    void TearDown() override {
        receiver_->stop();
        if (serving_.valid()) {
            try {
                serving_.get();
            } catch (const std::exception&) {
            }
        }
    }

    void start(std::chrono::milliseconds authenticationTimeLimit = kAuthenticationTimeLimit,
               std::chrono::milliseconds transferIdleLimit = kTransferIdleLimit) {
        ReceiverOptions options;
        options.directory = dir();
        options.code = kCode;
        options.bindAddress = "127.0.0.1";
        options.freeBytes = 5'000'000'000ULL;
        options.authenticationTimeLimit = authenticationTimeLimit;
        options.transferIdleLimit = transferIdleLimit;
        options.clock = [this] { return now_.load(); };
        // A held answer moves the test's clock on, instantly.
        options.pause = [this](std::chrono::steady_clock::duration by) {
            if (holdPause_) {
                holdPause_();
            }
            advanceClock(by);
        };
        receiver_ = std::make_unique<ReferenceReceiver>(options);
        receiver_->onCodeChanged = [this](const std::string& code) {
            std::lock_guard lock(codesLock_);
            newCodes_.push_back(code);
        };
        receiver_->onWrongCode = [this](std::chrono::seconds delay) {
            std::lock_guard lock(codesLock_);
            delays_.push_back(delay);
            checkTimes_.push_back(now_.load());
            checksAllowedAgain_ = now_.load() + delay;
        };
        serving_ = std::async(std::launch::async, [this] { return receiver_->serveOne(); });
    }

    // A connected Mac past the code check.
    std::unique_ptr<ScriptedMac> pairedMac() {
        auto mac = std::make_unique<ScriptedMac>(receiver_->port());
        EXPECT_TRUE(mac->auth(kCode).ok);
        return mac;
    }

    ReceivedTransfer finish(ScriptedMac& mac) {
        mac.close();
        return serving_.get();
    }

    // A Mac with the right code is still served to the end.
    void expectAnEmptyTransferCompletes() {
        auto mac = pairedMac();
        mac->plan({}, 0);
        mac->complete({}, 0);
        EXPECT_EQ(mac->finalFrame()->type, TP::FrameType::completeAck);
        EXPECT_EQ(finish(*mac).result, Result::completed);
    }

    // A Mac with the right code sends a one-file plug-in to the end.
    void expectAPluginTransferCompletes() {
        auto mac = pairedMac();
        mac->plan({"Synth.vst3"}, 1);
        mac->entry(fileEntry(kPlugins, "Synth.vst3/Contents/Info.plist", 5), "plist");
        mac->complete({"Synth.vst3"}, 1);
        const auto last = mac->finalFrame();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->type, TP::FrameType::completeAck);
        EXPECT_EQ(finish(*mac).result, Result::completed);
    }

    std::vector<std::string> newCodes() {
        std::lock_guard lock(codesLock_);
        return newCodes_;
    }

    // The wrong-code delays so far; the receiver's clock is moved to the end
    // of the last one if it is not there yet, so the next try is checked.
    std::vector<std::chrono::seconds> delaysAndWaitThemOut() {
        std::lock_guard lock(codesLock_);
        if (now_.load() < checksAllowedAgain_) {
            now_.store(checksAllowedAgain_);
        }
        return delays_;
    }
    // Connections may hold answers at the same time; no advance is lost.
    void advanceClock(std::chrono::steady_clock::duration by) {
        auto current = now_.load();
        while (!now_.compare_exchange_weak(current, current + by)) {
        }
    }
    void restart(std::chrono::milliseconds authenticationTimeLimit,
                 std::chrono::milliseconds transferIdleLimit = kTransferIdleLimit) {
        receiver_->stop();
        EXPECT_THROW(serving_.get(), std::runtime_error);
        start(authenticationTimeLimit, transferIdleLimit);
    }

    // Plays `count` wrong codes on one fresh connection, each checked;
    // true when the receiver closed it afterwards. A short delay is held
    // before "Wrong code.", a long one is told at once.
    bool wrongCodes(int count) {
        ScriptedMac mac(receiver_->port());
        for (int i = 0; i < count; ++i) {
            delaysAndWaitThemOut();
            const auto answer = mac.auth("0000");
            EXPECT_FALSE(answer.ok);
            const auto delay = delaysAndWaitThemOut().back();
            EXPECT_EQ(answer.message, delay <= kLongestHeldAnswer
                                          ? std::string("Wrong code.")
                                          : tooManyWrongCodes(delay.count()));
        }
        return !mac.finalFrame().has_value();
    }

    static std::string tooManyWrongCodes(long long seconds) {
        return "Too many wrong codes. Try again in " + std::to_string(seconds) +
               (seconds == 1 ? " second." : " seconds.");
    }

    void expectNothingOutsideAndNoPartials() {
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
            beside.insert(entry.path().filename().string());
        }
        EXPECT_EQ(beside, (std::set<std::string>{"recv", "sentinel"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(sentinel()), fs::directory_iterator()), 1);
        EXPECT_EQ(readFileBytes(sentinel() / "keep.txt"), "keep");
        for (const auto& entry : fs::recursive_directory_iterator(dir())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tvx-partial"))
                << entry.path();
        }
    }

    [[nodiscard]] fs::path dir() const { return tmp_.path() / "recv"; }
    [[nodiscard]] fs::path sentinel() const { return tmp_.path() / "sentinel"; }
    [[nodiscard]] fs::path plugins() const { return dir() / "plugins"; }
    [[nodiscard]] fs::path library() const { return dir() / "library"; }

    fixtures::TemporaryFolder tmp_;
    std::unique_ptr<ReferenceReceiver> receiver_;
    std::future<ReceivedTransfer> serving_;
    std::mutex codesLock_;
    std::vector<std::string> newCodes_;
    std::vector<std::chrono::seconds> delays_;
    // When each wrong code was checked, and when the next may be.
    std::vector<std::chrono::steady_clock::time_point> checkTimes_;
    std::chrono::steady_clock::time_point checksAllowedAgain_{};
    std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{}};
    // Runs in a held answer before the clock moves on; set before connecting.
    std::function<void()> holdPause_;
};

TEST_F(ReceiverTest, WritesFoldersFilesLinksAndAnswersComplete) {
    fs::create_directories(plugins() / "Old.vst3");
    writeFileBytes(library() / "Presets" / "kept.txt", "old");
    const std::string big = pattern(TP::chunkByteSize * 5 / 2);

    auto mac = std::make_unique<ScriptedMac>(receiver_->port());
    EXPECT_EQ(mac->hello().protocolVersion, 1);
    EXPECT_EQ(mac->hello().freeDiskBytes, 5'000'000'000ULL);
    EXPECT_EQ(mac->hello().existingPluginBundles, std::vector<std::string>{"Old.vst3"});
    EXPECT_EQ(mac->hello().nonceHex.size(), 32U);
    ASSERT_TRUE(mac->auth(kCode).ok);

    mac->plan({"Synth.vst3", "Missing.vst3"}, 9);
    mac->entry(folderEntry(kPlugins, "Synth.vst3"));
    mac->entry(folderEntry(kPlugins, "Synth.vst3/Contents/Resources"));
    mac->entry(fileEntry(kPlugins, "Synth.vst3/Contents/Info.plist", 5, 1'700'000'000.5), "plist");
    mac->entry(fileEntry(kPlugins, "Synth.vst3/Contents/Resources/data.bin", big.size()), big);
    mac->entry(fileEntry(kPlugins, "Synth.vst3/Contents/Resources/empty", 0));
    mac->entry(linkEntry(kPlugins, "Synth.vst3/Contents/Current", "Resources/data.bin"));
    auto kept = fileEntry(kLibrary, "Presets/kept.txt", 3);
    kept.preserveIfExists = true;
    mac->entry(kept, "new");
    auto fresh = fileEntry(kLibrary, "Presets/fresh.txt", 5);
    fresh.preserveIfExists = true;
    mac->entry(fresh, "fresh");
    mac->entry(linkEntry(kLibrary, "Presets/Synth", "../Samples/Synth"));
    mac->complete({"Synth.vst3", "Missing.vst3"}, 9);

    const auto last = mac->finalFrame();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->type, TP::FrameType::completeAck);
    const auto ack = TessavoxFramedChannel::decode<TP::CompleteAckPayload>(last->payload);
    EXPECT_TRUE(ack.ok);
    EXPECT_EQ(ack.importedNames, std::vector<std::string>{"Synth.vst3"});
    EXPECT_EQ(ack.totalFilesWritten, 4);  // Info.plist, data.bin, empty, fresh.txt
    EXPECT_TRUE(ack.warnings.empty()) << ack.warnings.front();

    const ReceivedTransfer result = finish(*mac);
    EXPECT_EQ(result.result, Result::completed);
    EXPECT_EQ(result.macName, "Test Mac");
    EXPECT_EQ(result.filesWritten, 4);
    EXPECT_EQ(result.bytesReceived, 5 + big.size() + 3 + 5);

    const fs::path contents = plugins() / "Synth.vst3" / "Contents";
    EXPECT_EQ(readFileBytes(contents / "Info.plist"), "plist");
    EXPECT_EQ(readFileBytes(contents / "Resources" / "data.bin"), big);
    EXPECT_EQ(fs::file_size(contents / "Resources" / "empty"), 0U);
    EXPECT_EQ(fs::read_symlink(contents / "Current"), "Resources/data.bin");
    EXPECT_EQ(fs::read_symlink(library() / "Presets" / "Synth"), "../Samples/Synth");
    EXPECT_EQ(readFileBytes(library() / "Presets" / "kept.txt"), "old");
    EXPECT_EQ(readFileBytes(library() / "Presets" / "fresh.txt"), "fresh");

    struct stat info {};
    ASSERT_EQ(::stat((contents / "Info.plist").c_str(), &info), 0);
    EXPECT_EQ(systemcalls::modificationTime(info).tv_sec, 1'700'000'000);
    EXPECT_EQ(systemcalls::modificationTime(info).tv_nsec, 500'000'000);
    ASSERT_EQ(::stat((contents / "Resources" / "data.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0U);
    expectNothingOutsideAndNoPartials();
}

TEST_F(ReceiverTest, AcknowledgesProgressEverySixtyFourEntries) {
    auto mac = pairedMac();
    mac->plan({}, 65);
    for (int i = 0; i < 65; ++i) {
        mac->entry(fileEntry(kLibrary, "f" + std::to_string(i), 0));
    }
    mac->complete({}, 65);
    const auto last = mac->finalFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->type, TP::FrameType::completeAck);
    ASSERT_EQ(mac->progressAcks.size(), 1U);
    EXPECT_EQ(mac->progressAcks[0].filesReceived, 64);
    EXPECT_EQ(finish(*mac).result, Result::completed);
}

// One hostile (or odd) sender per row. `plant` prepares the receiver's
// folder before the Mac connects; `script` runs after pairing (and the
// plan, unless the row says otherwise). `text` must appear in the
// receiver's message or warnings; paths are relative to the folder that
// holds the receiver's folder and the sentinel.
struct HostileCase {
    const char* name;
    void (*plant)(const fs::path& dir, const fs::path& sentinel);
    void (*script)(ScriptedMac& mac);
    Result expected;
    const char* text;
    std::vector<const char*> absent;
    std::vector<const char*> regularFiles;
    bool sendPlan = true;
    bool peerCloses = false;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

void halfAFile(ScriptedMac& mac) {
    mac.sendJSON(TP::FrameType::fileStart, fileEntry(kPlugins, "half.bin", 10));
    mac.send(TP::FrameType::fileChunk, "12345");
}

const HostileCase kHostileCases[] = {
    {"TraversalUp",
     nullptr,
     [](ScriptedMac& m) {
         m.entry(fileEntry(kPlugins, "../x", 1), "x");
         m.complete({}, 1);
     },
     Result::completed,
     "Skipped 'x' because its path leads outside its folder.",
     {"recv/x", "x"},
     {}},
    {"DotDotInTheMiddle",
     nullptr,
     [](ScriptedMac& m) {
         m.entry(fileEntry(kLibrary, "a/../../x", 1), "x");
         m.complete({}, 1);
     },
     Result::completed,
     "Skipped 'x'",
     {"recv/x", "x", "recv/library/a"},
     {}},
    {"AbsolutePathLandsInsideTheRoot",
     nullptr,
     [](ScriptedMac& m) {
         m.entry(fileEntry(kLibrary, "/abs", 1), "a");
         m.complete({}, 1);
     },
     Result::completed,
     nullptr,
     {"abs"},
     {"recv/library/abs"}},
    {"LinkOutThenWriteThroughIt",
     nullptr,
     [](ScriptedMac& m) {
         m.entry(linkEntry(kPlugins, "a", "/"));
         m.entry(fileEntry(kPlugins, "a/etc/x", 1), "x");
         m.complete({}, 2);
     },
     Result::completed,
     "Skipped shortcut 'a' pointing outside its folder.",
     {},
     {"recv/plugins/a/etc/x"}},
    {"PlantedLinkOnTheWay",
     [](const fs::path& dir, const fs::path& sentinel) {
         fs::create_directory_symlink(sentinel, dir / "library" / "out");
     },
     [](ScriptedMac& m) {
         m.entry(fileEntry(kLibrary, "out/evil.txt", 1), "x");
         m.entry(folderEntry(kLibrary, "out/sub"));
         m.complete({}, 2);
     },
     Result::completed,
     "Skipped 'evil.txt' because a link or file is in its way.",
     {"sentinel/evil.txt", "sentinel/sub"},
     {}},
    {"PlantedLinkAtTheFinalName",
     [](const fs::path& dir, const fs::path& sentinel) {
         fs::create_symlink(sentinel / "keep.txt", dir / "library" / "f.txt");
     },
     [](ScriptedMac& m) {
         m.entry(fileEntry(kLibrary, "f.txt", 3), "new");
         m.complete({}, 1);
     },
     Result::completed,
     nullptr,
     {},
     {"recv/library/f.txt"}},
    {"AbsoluteLinkTarget",
     nullptr,
     [](ScriptedMac& m) {
         m.entry(linkEntry(kLibrary, "l", "/etc"));
         m.complete({}, 1);
     },
     Result::completed,
     "Skipped shortcut 'l'",
     {"recv/library/l"},
     {}},
    {"LinkEscapingByDotDot",
     nullptr,
     [](ScriptedMac& m) {
         m.entry(linkEntry(kPlugins, "Foo.vst3/l", "../../sentinel"));
         m.complete({}, 1);
     },
     Result::completed,
     "Skipped shortcut 'l'",
     {"recv/plugins/Foo.vst3/l"},
     {}},
    {"ChunkBeyondTheAnnouncedSize",
     nullptr,
     [](ScriptedMac& m) { m.entry(fileEntry(kPlugins, "big.bin", 4), "12345"); },
     Result::failed,
     "Received more data for 'big.bin' than its announced size.",
     {"recv/plugins/big.bin"},
     {}},
    {"ChunkWithoutFileStart",
     nullptr,
     [](ScriptedMac& m) { m.send(TP::FrameType::fileChunk, "x"); },
     Result::failed,
     "Received file data without a file start.",
     {},
     {}},
    {"FileStartWhileAnotherIsOpen",
     nullptr,
     [](ScriptedMac& m) {
         m.sendJSON(TP::FrameType::fileStart, fileEntry(kPlugins, "a", 2));
         m.send(TP::FrameType::fileChunk, "1");
         m.sendJSON(TP::FrameType::fileStart, fileEntry(kPlugins, "b", 0));
     },
     Result::failed,
     "Received a new item before 'a' ended.",
     {"recv/plugins/a", "recv/plugins/b"},
     {}},
    {"UnexpectedFrame",
     nullptr,
     [](ScriptedMac& m) { m.send(TP::FrameType::hello, "{}"); },
     Result::failed,
     "Unexpected hello frame.",
     {},
     {}},
    {"PayloadThatDoesNotDecode",
     nullptr,
     [](ScriptedMac& m) { m.send(TP::FrameType::fileStart, "{}"); },
     Result::failed,
     "Could not read the fileStart frame",
     {},
     {}},
    {"UnknownRoot",
     nullptr,
     [](ScriptedMac& m) {
         m.send(TP::FrameType::fileStart,
                R"({"root":"Plugins","relativePath":"x","size":0,"isDirectory":false,)"
                R"("isSymlink":false,"executable":false,"preserveIfExists":false})");
     },
     Result::failed,
     "Could not read the fileStart frame",
     {"recv/plugins/x"},
     {}},
    {"FileStartBeforePlan",
     nullptr,
     [](ScriptedMac& m) { m.entry(fileEntry(kPlugins, "early", 1), "x"); },
     Result::failed,
     "Unexpected fileStart frame.",
     {"recv/plugins/early"},
     {},
     false},
    {"CancelInsteadOfPlan",
     nullptr,
     [](ScriptedMac& m) { m.send(TP::FrameType::cancel); },
     Result::cancelled,
     "cancelled",
     {},
     {},
     false},
    {"CancelMidFile",
     nullptr,
     [](ScriptedMac& m) {
         halfAFile(m);
         m.send(TP::FrameType::cancel);
     },
     Result::cancelled,
     "cancelled",
     {"recv/plugins/half.bin"},
     {}},
    {"PlanLargerThanTheFreeSpace",
     nullptr,
     [](ScriptedMac& m) {
         m.plan({"Big.vst3"}, 1, 6'000'000'000ULL);
         m.entry(fileEntry(kPlugins, "Big.vst3/x", 1), "x");
     },
     Result::failed,
     "Not enough free space on Tessavox Receiver (need 6 GB, only ",
     {"recv/plugins/Big.vst3"},
     {},
     false},
    {"FilesBeyondThePlansTotal",
     nullptr,
     [](ScriptedMac& m) {
         m.plan({}, 2, 3);
         m.entry(fileEntry(kLibrary, "a", 2), "ab");
         m.entry(fileEntry(kLibrary, "b", 2), "cd");
     },
     Result::failed,
     "Received more data than the transfer announced.",
     {"recv/library/b"},
     {"recv/library/a"},
     false},
    {"PeerClosesMidFile",
     nullptr,
     halfAFile,
     Result::failed,
     nullptr,
     {"recv/plugins/half.bin"},
     {},
     true,
     true},
};

class HostileSenderTest : public ReceiverTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileSenderTest, LosesNothingOutsideAndLeavesNoPartialFile) {
    const HostileCase& c = GetParam();
    if (c.plant) {
        c.plant(dir(), sentinel());
    }
    auto mac = pairedMac();
    if (c.sendPlan) {
        mac->plan({}, 1);
    }
    c.script(*mac);
    std::optional<Frame> last;
    if (!c.peerCloses) {
        last = mac->finalFrame();
    }
    const ReceivedTransfer result = finish(*mac);

    EXPECT_EQ(result.result, c.expected);
    if (c.expected == Result::failed && !c.peerCloses) {
        ASSERT_TRUE(last);
        ASSERT_EQ(last->type, TP::FrameType::error);
        EXPECT_EQ(TessavoxFramedChannel::decode<TP::ErrorPayload>(last->payload).message,
                  result.message);
    }
    if (c.text) {
        std::string said = result.message;
        for (const auto& warning : result.warnings) {
            said += "\n" + warning;
        }
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
    }
    for (const char* path : c.absent) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_.path() / path))) << path;
    }
    for (const char* path : c.regularFiles) {
        EXPECT_EQ(fs::symlink_status(tmp_.path() / path).type(), fs::file_type::regular) << path;
    }
    expectNothingOutsideAndNoPartials();
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSenderTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A first link back to the root, then a second whose raw target climbs
// through the first: lexically inside, really the sentinel beside the
// receiver. Stored in its lexical form it stays inside.
TEST_F(ReceiverTest, ALinkCannotClimbOutThroughAnEarlierLink) {
    auto mac = pairedMac();
    mac->plan({}, 2);
    mac->entry(linkEntry(kPlugins, "d/sub", ".."));
    mac->entry(linkEntry(kPlugins, "esc", "d/sub/../../sentinel/keep.txt"));
    mac->complete({}, 2);
    ASSERT_EQ(mac->finalFrame()->type, TP::FrameType::completeAck);
    EXPECT_EQ(finish(*mac).result, Result::completed);
    EXPECT_EQ(fs::read_symlink(plugins() / "d" / "sub"), "..");
    EXPECT_EQ(fs::read_symlink(plugins() / "esc"), "sentinel/keep.txt");
    EXPECT_FALSE(fs::exists(plugins() / "esc"));  // dangling inside, not the sentinel
    expectNothingOutsideAndNoPartials();
}

TEST_F(ReceiverTest, FiveWrongCodesCloseTheConnectionAndTheNextMacStillPairs) {
    EXPECT_TRUE(wrongCodes(kMaxWrongCodesPerConnection));
    delaysAndWaitThemOut();
    expectAnEmptyTransferCompletes();
    EXPECT_TRUE(newCodes().empty());
}

TEST_F(ReceiverTest, TwentyWrongCodesDrawANewCode) {
    for (int connection = 0; connection < 3; ++connection) {
        EXPECT_TRUE(wrongCodes(kMaxWrongCodesPerConnection));
    }
    EXPECT_TRUE(newCodes().empty());
    EXPECT_TRUE(wrongCodes(kMaxWrongCodesPerConnection));
    ASSERT_EQ(newCodes().size(), 1U);
    const std::string code = receiver_->code();
    EXPECT_EQ(newCodes()[0], code);
    EXPECT_NE(code, kCode);

    ScriptedMac mac(receiver_->port());
    delaysAndWaitThemOut();
    EXPECT_FALSE(mac.auth(kCode).ok);
    delaysAndWaitThemOut();
    ASSERT_TRUE(mac.auth(code).ok);
    mac.plan({}, 0);
    mac.complete({}, 0);
    EXPECT_EQ(mac.finalFrame()->type, TP::FrameType::completeAck);
    EXPECT_EQ(finish(mac).result, Result::completed);
}

// A bundle appears only once all of it has arrived: a transfer cut off or
// cancelled inside a bundle leaves neither it nor its hidden copy, keeps the
// copy already installed untouched, and the next hello does not list it. A
// complete bundle replaces the installed copy whole.
TEST_F(ReceiverTest, APluginBundleAppearsOnlyWhenAllOfItHasArrived) {
    writeFileBytes(plugins() / "Installed.vst3" / "Contents" / "Info.plist", "v1");
    writeFileBytes(plugins() / "Installed.vst3" / "Contents" / "stale.bin", "old");
    const std::string executable = pattern(TP::chunkByteSize * 2);
    struct Ending {
        const char* bundle;
        std::function<void(ScriptedMac&)> end;
    };
    const std::vector<Ending> endings = {
        {"New.vst3", [](ScriptedMac&) {}},  // the connection is lost
        {"Installed.vst3", [](ScriptedMac& mac) { mac.send(TP::FrameType::cancel); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.bundle);
        const std::string bundle = ending.bundle;
        auto mac = pairedMac();
        mac->plan({bundle}, 2);
        mac->entry(fileEntry(kPlugins, bundle + "/Contents/Info.plist", 2), "v2");
        mac->send(TP::FrameType::fileStart,
                  TP::encodePayload(fileEntry(kPlugins, bundle + "/Contents/MacOS/Synth",
                                              executable.size())));
        mac->send(TP::FrameType::fileChunk, std::string_view(executable).substr(0, 1000));
        ending.end(*mac);
        mac->close();
        EXPECT_NE(serving_.get().result, Result::completed);
        EXPECT_FALSE(fs::exists(plugins() / "New.vst3"));
        EXPECT_EQ(readFileBytes(plugins() / "Installed.vst3" / "Contents" / "Info.plist"), "v1");
        EXPECT_EQ(readFileBytes(plugins() / "Installed.vst3" / "Contents" / "stale.bin"), "old");
        expectNothingOutsideAndNoPartials();
        serving_ = std::async(std::launch::async, [this] { return receiver_->serveOne(); });
    }

    auto mac = pairedMac();
    EXPECT_EQ(mac->hello().existingPluginBundles, std::vector<std::string>{"Installed.vst3"});
    mac->plan({"Installed.vst3", "New.vst3"}, 3);
    mac->entry(fileEntry(kPlugins, "Installed.vst3/Contents/Info.plist", 2), "v3");
    mac->entry(fileEntry(kPlugins, "New.vst3/Contents/Info.plist", 5), "plist");
    mac->entry(fileEntry(kPlugins, "New.vst3/Contents/MacOS/Synth", executable.size()),
               executable);
    mac->complete({"Installed.vst3", "New.vst3"}, 3);
    ASSERT_EQ(mac->finalFrame()->type, TP::FrameType::completeAck);
    EXPECT_EQ(finish(*mac).result, Result::completed);
    EXPECT_EQ(readFileBytes(plugins() / "New.vst3" / "Contents" / "MacOS" / "Synth"), executable);
    EXPECT_EQ(readFileBytes(plugins() / "Installed.vst3" / "Contents" / "Info.plist"), "v3");
    EXPECT_FALSE(fs::exists(plugins() / "Installed.vst3" / "Contents" / "stale.bin"));
    expectNothingOutsideAndNoPartials();
}

// The mistake a person makes: one wrong code, then the right one at once on
// a new connection. "Wrong code." comes only once the delay has passed, so
// the right code that follows is checked and accepted.
TEST_F(ReceiverTest, OneWrongCodeThenTheRightOneIsAccepted) {
    {
        ScriptedMac mac(receiver_->port());
        const auto answer = mac.auth("0000");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.message, "Wrong code.");
        EXPECT_EQ(now_.load().time_since_epoch(), kFirstWrongCodeDelay);  // held that long
    }
    expectAnEmptyTransferCompletes();
}

// Guessing is slowed by time, not by connections: each wrong code is checked
// no earlier than the delay of the one before, a delay too long to hold is
// told at once ("Too many wrong codes…" only then), and while it runs no
// code is checked on any connection, not even the right one. The delay
// doubles up to its cap. The clock is the test's.
TEST_F(ReceiverTest, EachWrongCodeMakesTheNextCheckWaitLongerOnEveryConnection) {
    {
        ScriptedMac mac(receiver_->port());
        std::vector<std::string> answers;
        for (int i = 0; i < kMaxWrongCodesPerConnection; ++i) {
            answers.push_back(*mac.auth("0000").message);
        }
        EXPECT_EQ(answers, (std::vector<std::string>{"Wrong code.", "Wrong code.", "Wrong code.",
                                                     "Wrong code.", tooManyWrongCodes(16)}));
    }
    ScriptedMac mac(receiver_->port());
    EXPECT_EQ(mac.auth(kCode).message, tooManyWrongCodes(16));
    advanceClock(std::chrono::milliseconds(15'500));
    EXPECT_EQ(mac.auth(kCode).message, tooManyWrongCodes(1));
    advanceClock(std::chrono::milliseconds(500));
    EXPECT_TRUE(mac.auth(kCode).ok);
    mac.close();
    serving_.get();

    // A pairing starts the count again; then 1, 2, 4 ... seconds up to the cap.
    serving_ = std::async(std::launch::async, [this] { return receiver_->serveOne(); });
    for (int connection = 0; connection < 2; ++connection) {
        wrongCodes(kMaxWrongCodesPerConnection);
    }
    using std::chrono::seconds;
    const std::vector<seconds> firstFive = {seconds(1), seconds(2), seconds(4), seconds(8),
                                            seconds(16)};
    std::vector<seconds> expected = firstFive;
    expected.insert(expected.end(), firstFive.begin(), firstFive.end());
    expected.insert(expected.end(), {seconds(32), kMaxWrongCodeDelay, kMaxWrongCodeDelay,
                                     kMaxWrongCodeDelay, kMaxWrongCodeDelay});
    const auto delays = delaysAndWaitThemOut();
    EXPECT_EQ(delays, expected);
    std::lock_guard lock(codesLock_);
    for (std::size_t i = 1; i < checkTimes_.size(); ++i) {
        EXPECT_GE(checkTimes_[i] - checkTimes_[i - 1], delays[i - 1]) << "check " << i;
    }
    // At the cap, 10,000 guesses take days.
    EXPECT_GE(kMaxWrongCodeDelay * 10'000, std::chrono::hours(24 * 5));
}

// One client that connects and says nothing, one that stops inside a frame:
// each is dropped at the time limit, and the Mac queued behind them pairs.
TEST_F(ReceiverTest, AConnectionThatDoesNotProveTheCodeInTimeMakesWayForTheNext) {
    receiver_->stop();
    EXPECT_THROW(serving_.get(), std::runtime_error);
    // Short, but long enough for the Mac that follows to pair on a busy machine.
    start(std::chrono::milliseconds(750));
    std::vector<std::unique_ptr<TessavoxFramedChannel>> stalled;
    for (const std::string& sent : {std::string(), std::string("\0\0\0\x02\0\0", 6)}) {
        auto connection = std::make_shared<TCPConnection>("127.0.0.1", receiver_->port(),
                                                          TP::makeTCPParameters());
        TessavoxFramedChannel::startAndWaitReady(*connection, 5);
        auto channel = std::make_unique<TessavoxFramedChannel>(connection);
        EXPECT_EQ(channel->receiveFrame().type, TP::FrameType::hello);
        ::send(connection->fd(), sent.data(), sent.size(), MSG_NOSIGNAL);
        stalled.push_back(std::move(channel));
    }
    expectAnEmptyTransferCompletes();
    for (auto& channel : stalled) {
        EXPECT_THROW(channel->receiveFrame(), TessavoxChannelError);
    }
}

// Neighbours that connect and never send a byte (a port scan, a stuck
// client, a hostile host) take at most their address's places; a Mac from
// another address is greeted and its transfer completes, even when the
// neighbours leave it the last place of all.
TEST_F(ReceiverTest, ARealTransferCompletesBesideSilentConnections) {
    restart(std::chrono::minutes(10));  // the silent ones stay for the whole test
    using Silent = std::vector<std::pair<const char*, int>>;  // source address, connections
    const Silent rows[] = {
        {{"127.0.0.2", kMaxUnprovenConnectionsPerAddress}},
        {{"127.0.0.2", kMaxUnprovenConnections}},
        {{"127.0.0.2", 64}},
        {{"127.0.0.2", 4}, {"127.0.0.3", 4}, {"127.0.0.4", 4}, {"127.0.0.5", 3}},
    };
    static_assert(kMaxUnprovenConnectionsPerAddress == 4 && kMaxUnprovenConnections == 16);
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        std::vector<Neighbour> neighbours;
        for (const auto& [source, count] : rows[row]) {
            int greeted = 0;
            for (int i = 0; i < count; ++i) {
                auto neighbour = connectFrom(source, receiver_->port());
                if (!neighbour) {
                    GTEST_SKIP() << "no loopback address " << source << " here";
                }
                greeted += neighbour->greeted() ? 1 : 0;
                neighbours.push_back(std::move(*neighbour));
            }
            EXPECT_EQ(greeted, std::min(count, kMaxUnprovenConnectionsPerAddress)) << source;
        }
        expectAPluginTransferCompletes();
        serving_ = std::async(std::launch::async, [this] { return receiver_->serveOne(); });
    }
}

// When every place is taken, one more connection is closed at once, from a
// new address as from a full one, and the greeted ones are not disturbed.
TEST_F(ReceiverTest, AConnectionBeyondTheBoundIsClosedAtOnce) {
    restart(std::chrono::minutes(10));
    std::vector<Neighbour> neighbours;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < kMaxUnprovenConnectionsPerAddress; ++i) {
            auto neighbour = connectFrom(source, receiver_->port());
            if (!neighbour) {
                GTEST_SKIP() << "no loopback address " << source << " here";
            }
            EXPECT_TRUE(neighbour->greeted());
            neighbours.push_back(std::move(*neighbour));
        }
    }
    ASSERT_EQ(neighbours.size(), static_cast<std::size_t>(kMaxUnprovenConnections));
    for (const char* source : {"127.0.0.6", "127.0.0.2"}) {
        auto refused = connectFrom(source, receiver_->port());
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->greeted()) << source;
    }
    // A greeted one still pairs: its place was kept.
    TessavoxFramedChannel& kept = *neighbours.front().channel;
    kept.sendJSON(TP::FrameType::auth, TP::AuthPayload{"Test Mac", "00"});
    EXPECT_EQ(kept.receiveFrame().type, TP::FrameType::authResult);
}

// With every descriptor of the process taken, a connection cannot be
// accepted: it is closed at once rather than left waiting (the listening
// socket would stay readable and the serving loop spin), and once
// descriptors are given back the next Mac pairs and sends.
TEST_F(ReceiverTest, WithNoDescriptorLeftAConnectionIsClosedAndTheNextMacIsServed) {
    const int client = systemcalls::closeOnExecSocket(AF_INET, SOCK_STREAM);
    ASSERT_GE(client, 0);
    timeval guard{30, 0};  // only a receiver that never closes it meets this
    ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(receiver_->port());
    ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr), 1);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    std::vector<int> taken;
    for (int fd = ::dup(client); fd >= 0; fd = ::dup(client)) {
        taken.push_back(fd);
    }
    const int exhausted = errno;
    const int connected =
        ::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    char byte = 0;
    const ssize_t got = ::recv(client, &byte, 1, 0);
    const int recvError = errno;
    for (const int fd : taken) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(client);
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && recvError == ECONNRESET))
        << "got " << got << ", " << std::strerror(recvError);

    expectAPluginTransferCompletes();
}

// Guessers on several connections, each round of tries sent by all at the
// same moment: every code check still comes at least the delay of the one
// before after it, and each connection is closed after its tries. The clock
// is the test's.
TEST_F(ReceiverTest, ConcurrentGuessersAreCheckedNoFasterThanOneConnection) {
    constexpr int kGuessers = kMaxUnprovenConnectionsPerAddress;
    std::mutex roundLock;
    std::condition_variable roundChanged;
    int arrived = 0;
    int round = 0;
    // Waits until every guesser has reached this point of the same round.
    const auto together = [&] {
        std::unique_lock lock(roundLock);
        const int mine = round;
        if (++arrived == kGuessers) {
            arrived = 0;
            ++round;
            roundChanged.notify_all();
        } else {
            roundChanged.wait(lock, [&] { return round != mine; });
        }
    };
    std::vector<std::thread> guessers;
    std::atomic<int> closedAfterTheirTries{0};
    for (int g = 0; g < kGuessers; ++g) {
        guessers.emplace_back([this, &together, &closedAfterTheirTries] {
            std::optional<ScriptedMac> mac;
            try {
                mac.emplace(receiver_->port());
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
            for (int i = 0; i < kMaxWrongCodesPerConnection; ++i) {
                together();
                try {
                    if (mac) {
                        EXPECT_FALSE(mac->auth("0000").ok);
                    }
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                    mac.reset();
                }
            }
            if (mac && !mac->finalFrame()) {
                ++closedAfterTheirTries;
            }
        });
    }
    for (auto& guesser : guessers) {
        guesser.join();
    }
    EXPECT_EQ(closedAfterTheirTries.load(), kGuessers);
    const auto delays = delaysAndWaitThemOut();
    ASSERT_FALSE(delays.empty());
    {
        std::lock_guard lock(codesLock_);
        for (std::size_t i = 1; i < checkTimes_.size(); ++i) {
            EXPECT_GE(checkTimes_[i] - checkTimes_[i - 1], delays[i - 1]) << "check " << i;
        }
    }
    expectAnEmptyTransferCompletes();
}

// While one connection's wrong-code answer is held for its delay, another
// connection is greeted; the held answer then comes as usual.
TEST_F(ReceiverTest, AHeldWrongCodeAnswerHoldsNoOtherGreeting) {
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag once;
    holdPause_ = [&] {
        std::call_once(once, [&] { holding.set_value(); });
        released.wait();
    };
    auto guess = std::async(std::launch::async, [this] {
        ScriptedMac mac(receiver_->port());
        return mac.auth("0000");
    });
    holding.get_future().wait();
    ScriptedMac other(receiver_->port());
    EXPECT_EQ(other.hello().nonceHex.size(), 32U);
    release.set_value();
    EXPECT_EQ(guess.get().message, "Wrong code.");
}

// One transfer at a time: a second Mac that proves the code meanwhile is
// told why it cannot send, and the first transfer goes on to its end.
TEST_F(ReceiverTest, ASecondPairedMacDuringATransferIsToldTheReceiverIsBusy) {
    auto first = pairedMac();
    first->plan({"Synth.vst3"}, 2);
    const std::string content = pattern(300'000);
    first->entry(fileEntry(kPlugins, "Synth.vst3/Contents/a.bin", content.size()), content);

    auto second = pairedMac();
    const auto refusal = second->finalFrame();
    ASSERT_TRUE(refusal);
    ASSERT_EQ(refusal->type, TP::FrameType::error);
    EXPECT_EQ(TessavoxFramedChannel::decode<TP::ErrorPayload>(refusal->payload).message,
              "Tessavox Receiver is busy with another transfer and will be ready when it ends.");

    first->entry(fileEntry(kPlugins, "Synth.vst3/Contents/Info.plist", 5), "plist");
    first->complete({"Synth.vst3"}, 2);
    const auto last = first->finalFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->type, TP::FrameType::completeAck);
    EXPECT_EQ(finish(*first).result, Result::completed);
    EXPECT_EQ(readFileBytes(plugins() / "Synth.vst3" / "Contents" / "a.bin"), content);
    expectNothingOutsideAndNoPartials();
}

// A Mac that goes silent in the middle of a file is dropped once nothing
// has arrived for the idle limit; the bundle and the file it had begun are
// removed.
TEST_F(ReceiverTest, ATransferThatStallsIsDroppedAndItsStagedFilesRemoved) {
    restart(kAuthenticationTimeLimit, std::chrono::milliseconds(300));
    auto mac = pairedMac();
    mac->plan({"Synth.vst3"}, 2);
    mac->entry(fileEntry(kPlugins, "Synth.vst3/Contents/Info.plist", 5), "plist");
    const std::string content = pattern(600'000);
    mac->sendJSON(TP::FrameType::fileStart,
                  fileEntry(kPlugins, "Synth.vst3/Contents/big.bin", content.size()));
    mac->send(TP::FrameType::fileChunk, std::string_view(content).substr(0, 262'144));
    const ReceivedTransfer result = serving_.get();  // the Mac stays connected, silent
    EXPECT_EQ(result.result, Result::failed);
    EXPECT_NE(result.message.find("time limit"), std::string::npos) << result.message;
    EXPECT_FALSE(fs::exists(plugins() / "Synth.vst3"));
    expectNothingOutsideAndNoPartials();
    mac->close();
}

// By default a Mac reaches the receiver over IPv4 and over IPv6.
TEST(ReceiverListening, TakesConnectionsOverIPv4AndIPv6) {
    {
        const int probe = systemcalls::closeOnExecSocket(AF_INET6, SOCK_STREAM);
        sockaddr_in6 loopback{};
        loopback.sin6_family = AF_INET6;
        loopback.sin6_addr = in6addr_loopback;
        const bool hasIPv6 =
            probe >= 0 &&
            ::bind(probe, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (!hasIPv6) {
            GTEST_SKIP() << "this system has no IPv6 loopback";
        }
    }
    fixtures::TemporaryFolder tmp;
    ReceiverOptions options;
    options.directory = tmp.path();
    ReferenceReceiver receiver(options);
    auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        auto connection =
            std::make_shared<TCPConnection>(host, receiver.port(), TP::makeTCPParameters());
        TessavoxFramedChannel channel(connection);
        TessavoxFramedChannel::startAndWaitReady(*connection, 5);
        EXPECT_EQ(channel.receiveFrame().type, TP::FrameType::hello);
    }
    receiver.stop();
    EXPECT_THROW(served.get(), std::runtime_error);
}

TEST_F(ReceiverTest, StopEndsAWaitingServeOne) {
    receiver_->stop();
    EXPECT_THROW(serving_.get(), std::runtime_error);
}

TEST_F(ReceiverTest, APortInUseIsRefusedWithASentence) {
    ReceiverOptions options;
    options.directory = dir();
    options.bindAddress = "127.0.0.1";
    options.port = receiver_->port();
    try {
        ReferenceReceiver second(options);
        ADD_FAILURE() << "a second receiver bound the same port";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Could not listen on port " +
                                                 std::to_string(receiver_->port()) +
                                                 ": Address already in use.");
    }
}

// A file size limit makes write() fail at an exact byte, like a full disk.
TEST_F(ReceiverTest, AWriteFailureEndsWithTheSystemsSentenceAndRemovesThePartialFile) {
    auto mac = pairedMac();
    mac->plan({}, 1);
    const std::string content = pattern(8192);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    mac->entry(fileEntry(kLibrary, "Samples/big.wav", content.size()), content);
    const auto last = mac->finalFrame();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    ASSERT_TRUE(last);
    ASSERT_EQ(last->type, TP::FrameType::error);
    EXPECT_EQ(TessavoxFramedChannel::decode<TP::ErrorPayload>(last->payload).message,
              "Could not write 'big.wav': File too large.");
    EXPECT_EQ(finish(*mac).result, Result::failed);
    EXPECT_TRUE(fs::is_empty(library() / "Samples"));
    expectNothingOutsideAndNoPartials();
}

// Small files are written behind the frames that carry them: a failed one
// still ends the transfer with its own sentence, every file before it is
// kept whole, and nothing after it is written.
TEST_F(ReceiverTest, AFailedSmallFileAmongManyEndsTheTransferAtThatFile) {
    auto mac = pairedMac();
    mac->plan({}, 40);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int i = 0; i < 40; ++i) {
        const std::string content = i == 20 ? pattern(8192) : pattern(100 + i);
        mac->entry(fileEntry(kLibrary, "Presets/p" + std::to_string(i), content.size()), content);
    }
    const auto last = mac->finalFrame();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    ASSERT_TRUE(last);
    ASSERT_EQ(last->type, TP::FrameType::error);
    EXPECT_EQ(TessavoxFramedChannel::decode<TP::ErrorPayload>(last->payload).message,
              "Could not write 'p20': File too large.");
    EXPECT_EQ(finish(*mac).result, Result::failed);
    for (int i = 0; i < 40; ++i) {
        const fs::path file = library() / "Presets" / ("p" + std::to_string(i));
        if (i < 20) {
            EXPECT_EQ(readFileBytes(file), pattern(100 + i)) << i;
        } else {
            EXPECT_FALSE(fs::exists(file)) << i;
        }
    }
    expectNothingOutsideAndNoPartials();
}

// On a file system with little room, a plan that does not fit beside the
// reserve is refused with a sentence before anything is written, whatever
// the Mac was told; one that fits is received.
TEST(ReceiverFreeSpace, APlanLargerThanTheRoomLeftIsRefusedBeforeAnyFile) {
    fixtures::TemporaryFolder tmp;
    const fs::path small = tmp.path() / "small";
    // The reserve and 2 MiB more.
    fixtures::SmallFileSystem disk(small,
                                   std::to_string(kFreeSpaceReserveBytes / 1024 / 1024 + 2) + "m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
    }
    ReceiverOptions options;
    options.directory = small / "recv";
    options.code = kCode;
    options.bindAddress = "127.0.0.1";
    options.freeBytes = 5'000'000'000ULL;  // the Mac is told more than there is
    ReferenceReceiver receiver(options);
    struct Plan {
        std::uint64_t totalBytes;
        Result expected;
    };
    for (const Plan& plan : {Plan{3'000'000, Result::failed}, Plan{1'000'000, Result::completed}}) {
        SCOPED_TRACE(plan.totalBytes);
        auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });
        ScriptedMac mac(receiver.port());
        ASSERT_TRUE(mac.auth(kCode).ok);
        mac.plan({"Synth.vst3"}, 1, plan.totalBytes);
        mac.entry(fileEntry(kPlugins, "Synth.vst3/Contents/Info.plist", 5), "plist");
        mac.complete({"Synth.vst3"}, 1);
        const auto last = mac.finalFrame();
        mac.close();
        const ReceivedTransfer result = served.get();
        EXPECT_EQ(result.result, plan.expected);
        ASSERT_TRUE(last);
        if (plan.expected == Result::failed) {
            ASSERT_EQ(last->type, TP::FrameType::error);
            const auto message = TessavoxFramedChannel::decode<TP::ErrorPayload>(last->payload).message;
            EXPECT_TRUE(message.starts_with(
                "Not enough free space on Tessavox Receiver (need 3 MB, only 2.1 MB available)."))
                << message;
            EXPECT_TRUE(fs::is_empty(options.directory / "plugins"));
            EXPECT_TRUE(fs::is_empty(options.directory / "library"));
        } else {
            EXPECT_EQ(last->type, TP::FrameType::completeAck);
            EXPECT_EQ(readFileBytes(options.directory / "plugins" / "Synth.vst3" / "Contents" /
                                    "Info.plist"),
                      "plist");
        }
    }
    receiver.stop();
}

}  // namespace
}  // namespace tessavox
