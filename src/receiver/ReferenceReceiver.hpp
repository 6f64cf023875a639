#pragma once
// The device side of a direct send, as a careful device app does it: shows a
// 4-digit code, greets with hello (fresh nonce, free space, bundles already
// present), checks the proof, then writes every entry of the plan below
// DIR/plugins or DIR/library. Everything received is treated as hostile:
// nothing is written outside those two folders or through an existing link,
// a link is created only when its target stays inside the same root, files
// arrive under a temporary name and get their real name at their fileEnd.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SharedTransfer/FramedChannel.hpp"

namespace tessavox {

// After this many wrong codes (or tries refused while waiting) on one
// connection it is closed.
inline constexpr int kMaxWrongCodesPerConnection = 5;
// After this many wrong codes for one code a new code is shown.
inline constexpr int kMaxWrongCodesPerCode = 20;
// Every connection is greeted at once on a thread of its own, up to this
// many that have not proved the code yet; one more is closed at once. A Mac
// proves the code within milliseconds of its hello, so on a home or studio
// network a handful of places would do; 16 leaves room for several Macs and
// for scanners, and keeps threads and descriptors far below a Mac's default
// limit of 256 open files.
inline constexpr int kMaxUnprovenConnections = 16;
// Of those places one address may hold only this many, so a single neighbour
// cannot take them all. A Mac holds one at a time; a user who sends again
// while the last attempt is still closing briefly holds two.
inline constexpr int kMaxUnprovenConnectionsPerAddress = 4;
// A connection that has not proved the code within this time is dropped, so
// that silent clients give their places back. A Mac answers hello at once
// (its user typed the code before it connected), so this is generous.
inline constexpr std::chrono::seconds kAuthenticationTimeLimit{10};
// During a transfer a connection on which no byte moves for this long is
// dropped, and what it staged is removed. A Mac streams without pauses; the
// longest natural gap is a sleeping disk spinning up.
inline constexpr std::chrono::seconds kTransferIdleLimit{30};
// Every code has 1 chance in 10,000, so a new code per 20 misses does not
// stop guessing; time does. After each wrong code, whatever the connection,
// no code is checked for a delay that doubles from the first to the cap, so
// 10,000 guesses take about a week while a user who mistypes waits a second.
// Checks are made one at a time for all connections together, so opening
// more connections does not make guessing faster.
inline constexpr std::chrono::seconds kFirstWrongCodeDelay{1};
inline constexpr std::chrono::seconds kMaxWrongCodeDelay{60};
// The answer "Wrong code." is held until the delay has passed, so the person
// who reads it may try again at once. A longer delay (only after several
// wrong codes in a row) is not held: a Mac gives up waiting for an answer
// after 20 seconds. It is answered at once with how long to wait instead.
// A held answer holds only its own connection.
inline constexpr std::chrono::seconds kLongestHeldAnswer{10};

// The folders below the receiver's directory that the two roots go to.
inline constexpr const char* kPluginsFolderName = "plugins";
inline constexpr const char* kLibraryFolderName = "library";

// Creates `path` (and its parents) when missing and returns it; throws
// std::runtime_error with a sentence when it cannot be a folder.
std::filesystem::path makeReceiverFolder(const std::filesystem::path& path);

// Listens on every address, IPv6 and IPv4.
inline constexpr const char* kAllAddresses = "::";

struct ReceiverOptions {
    std::filesystem::path directory;  // plugins/ and library/ are created inside
    std::optional<std::string> code;  // fixed code; otherwise generatePIN()
    std::uint16_t port = 0;           // 0: any free port
    std::string bindAddress = kAllAddresses;
    std::string name = "Tessavox Receiver";
    std::string model = "Reference Receiver";
    // Told in hello (otherwise statvfs of the directory). A plan must fit both
    // this and what is really free there (roomForTransfer).
    std::optional<std::uint64_t> freeBytes;
    std::chrono::milliseconds authenticationTimeLimit = kAuthenticationTimeLimit;
    std::chrono::milliseconds transferIdleLimit = kTransferIdleLimit;
    // The clock of the wrong-code delay (tests set it; steady_clock otherwise).
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Lets `clock` move on by at least the given time while an answer is
    // held (tests that set `clock` set this too; by default the receiver
    // sleeps, waking early when stopped).
    std::function<void(std::chrono::steady_clock::duration)> pause;
};

struct ReceivedTransfer {
    enum class Result {
        completed,  // completeAck sent
        failed,     // an error frame sent, or the connection broke
        cancelled,  // the Mac sent cancel
        rejected,   // no valid code before the connection ended
    };
    Result result = Result::failed;
    std::string macName;
    std::vector<std::string> importedNames;
    std::int64_t filesWritten = 0;
    std::uint64_t bytesReceived = 0;
    std::vector<std::string> warnings;
    std::string message;  // why it failed, for the user
};

class ReferenceReceiver {
  public:
    // Creates the folders, binds and listens. Throws std::runtime_error with a
    // sentence when the folder or the port cannot be used.
    explicit ReferenceReceiver(ReceiverOptions options);
    ~ReferenceReceiver();
    ReferenceReceiver(const ReferenceReceiver&) = delete;
    ReferenceReceiver& operator=(const ReferenceReceiver&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // The code currently shown (it changes after kMaxWrongCodesPerCode misses).
    [[nodiscard]] std::string code() const;
    [[nodiscard]] const ReceiverOptions& options() const { return options_; }

    // Called with each new code (not with the first one). Set before serving.
    // The callbacks below come from the connections' threads; the two about
    // wrong codes one at a time, in the order of the code checks.
    std::function<void(const std::string& code)> onCodeChanged;
    // Called after each wrong code with how long no code will be checked.
    // Set before serving.
    std::function<void(std::chrono::seconds delay)> onWrongCode;
    // Called when a Mac that proved the code was turned away because another
    // transfer was running. Set before serving.
    std::function<void(const std::string& macName)> onBusy;

    // Greets and serves every connection on a thread of its own until a
    // transfer ends that got past the code check, then ends the other
    // connections and returns its result. Only one transfer runs at a time.
    // Throws when stopped.
    ReceivedTransfer serveOne();
    // Serves until stop(); `onTransfer` after each authenticated transfer, on
    // the calling thread.
    void serve(const std::function<void(const ReceivedTransfer&)>& onTransfer);
    // Unblocks serveOne/serve from any thread.
    void stop();

  private:
    struct Connection;
    // A code check, made for all connections together.
    struct CodeCheck {
        enum class Kind { right, wrong, tooSoon } kind = Kind::wrong;
        std::chrono::seconds delay{};                  // wrong: the delay it started
        std::chrono::steady_clock::time_point until{};  // wrong: when that delay ends
        std::chrono::steady_clock::duration wait{};     // tooSoon: time left
    };

    // Accepts and serves until `onTransfer` returns false; throws once stopped.
    // With `once`, no second transfer starts after the first.
    void run(bool once, const std::function<bool(const ReceivedTransfer&)>& onTransfer);
    // Accepts every connection waiting; admits or closes each at once.
    // false when no descriptor was left to take one with: the caller waits
    // a moment before it listens again.
    bool acceptWaiting();
    // With no descriptor left, the waiting connection would stay readable on
    // the listening socket forever: it is taken with the spare and closed.
    bool turnAwayWithSpare();
    void admit(int fd, const std::string& address);
    // Results of the transfers whose connections ended; joins their threads.
    std::vector<ReceivedTransfer> reapFinished();
    // Cancels every connection and joins its thread.
    void endAllConnections();
    // Gives back the connection's place among those not proved yet.
    void leaveUnproven(Connection& connection);
    // True when no other transfer runs; it is then this connection's.
    bool claimTransfer();
    void releaseTransfer(const Connection& connection);
    void wakeWaiters();

    // The thread of one connection.
    void serveAccepted(Connection& connection);
    ReceivedTransfer serveConnection(Connection& connection);
    TessavoxTransferProtocol::HelloPayload makeHello(const std::string& nonce) const;
    // Answers auth frames until one proves the code (that one is left for
    // the caller to answer); false when the connection ends first (closed,
    // cancelled, or too many wrong codes).
    bool authenticate(TessavoxFramedChannel& channel, Connection& connection,
                      const std::string& nonce, ReceivedTransfer& result);
    // Checks a proof unless a delay runs; a wrong one starts the next delay
    // and draws a new code when this one had too many. The callbacks are
    // told in the order of the checks.
    CodeCheck checkCode(const std::string& nonce, const std::string& proofHex);
    void passNotifyTurn();
    // Answers a wrong code: held until its delay has passed when the delay
    // is short, at once with the time to wait when not.
    void answerWrongCode(TessavoxFramedChannel& channel, Connection& connection,
                         const CodeCheck& check);
    // Returns once `until` has come, or the connection was ended. A delay
    // started meanwhile by another connection's check does not hold it.
    void waitUntil(std::chrono::steady_clock::time_point until, Connection& connection);
    // The most a plan may declare now, when known.
    [[nodiscard]] std::optional<std::uint64_t> roomForPlan() const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;

    ReceiverOptions options_;
    std::filesystem::path pluginsRoot_;
    std::filesystem::path libraryRoot_;
    int listenFd_ = -1;
    int wakeFd_ = -1;       // read end of the pipe that wakes the serving thread on stop()
    int wakeWriteFd_ = -1;  // its write end, written by stop()
    int doneFd_ = -1;       // read end of the pipe a connection's thread writes when it ends
    int doneWriteFd_ = -1;
    int spareFd_ = -1;  // held open so a connection can be turned away when none is left
    std::uint16_t port_ = 0;

    mutable std::mutex codeLock_;  // the code, the counts and the delay
    std::string code_;
    int wrongForCode_ = 0;
    int wrongInARow_ = 0;  // since the last code proved right, across connections
    std::chrono::steady_clock::time_point nextCheckAllowed_{};
    std::uint64_t nextNotifyTurn_ = 0;  // guarded by codeLock_
    // The wrong-code callbacks run one at a time in the order of the checks.
    std::mutex notifyLock_;
    std::condition_variable notifyTurnChanged_;
    std::uint64_t notifyTurn_ = 0;  // guarded by notifyLock_

    std::atomic<bool> stopped_{false};
    std::mutex connectionsLock_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int unproven_ = 0;
    std::map<std::string, int> unprovenByAddress_;
    bool transferRunning_ = false;
    bool servingOnce_ = false;
    // Wakes connections that hold a wrong-code answer when they are ended.
    std::mutex waitLock_;
    std::condition_variable waitChanged_;
};

}  // namespace tessavox
