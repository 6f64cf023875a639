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
#include <cstdint>
#include <filesystem>
#include <functional>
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
// Connections are served one at a time, so one that has not proved the code
// within this time is dropped: a silent client must not keep the next Mac
// waiting. A Mac answers hello at once (its user typed the code before it
// connected), so this is generous.
inline constexpr std::chrono::seconds kAuthenticationTimeLimit{10};
// Every code has 1 chance in 10,000, so a new code per 20 misses does not
// stop guessing; time does. After each wrong code, whatever the connection,
// no code is checked for a delay that doubles from the first to the cap, so
// 10,000 guesses take about a week while a user who mistypes waits a second.
inline constexpr std::chrono::seconds kFirstWrongCodeDelay{1};
inline constexpr std::chrono::seconds kMaxWrongCodeDelay{60};
// The answer "Wrong code." is held until the delay has passed, so the person
// who reads it may try again at once. A longer delay (only after several
// wrong codes in a row) is not held: a Mac gives up waiting for an answer
// after 20 seconds, and the connections queued behind would wait as long.
// It is answered at once with how long to wait instead.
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
    std::function<void(const std::string& code)> onCodeChanged;
    // Called after each wrong code with how long no code will be checked.
    // Set before serving.
    std::function<void(std::chrono::seconds delay)> onWrongCode;

    // Accepts connections and serves them one at a time until a transfer ends
    // that got past the code check, then returns its result. Connections that
    // never authenticate are served and dropped. Throws when stopped.
    ReceivedTransfer serveOne();
    // Serves until stop(); `onTransfer` after each authenticated transfer.
    void serve(const std::function<void(const ReceivedTransfer&)>& onTransfer);
    // Unblocks serveOne/serve from any thread.
    void stop();

    // Serves one connected channel to its end (tests drive it directly).
    ReceivedTransfer serveConnection(TessavoxFramedChannel& channel);

  private:
    TessavoxTransferProtocol::HelloPayload makeHello(const std::string& nonce) const;
    // Answers auth frames until one proves the code; false when the
    // connection ends first (closed, cancelled, or too many wrong codes).
    bool authenticate(TessavoxFramedChannel& channel, const std::string& nonce,
                      ReceivedTransfer& result);
    // Counts one wrong code, starts the delay before the next check and
    // draws a new code when this one had too many; returns the delay.
    std::chrono::seconds recordWrongCode();
    // How long until a code may be checked again; zero when it may now.
    std::chrono::steady_clock::duration remainingDelay() const;
    // Answers a wrong code whose delay is `delay`: held until the delay has
    // passed when it is short, at once with the time to wait when not.
    void answerWrongCode(TessavoxFramedChannel& channel, std::chrono::seconds delay);
    // Returns once a code may be checked again, or the receiver was stopped.
    void waitOutDelay();
    // The most a plan may declare now, when known.
    [[nodiscard]] std::optional<std::uint64_t> roomForPlan() const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    // The next accepted socket; throws once stopped.
    int acceptNext();
    void setActive(std::shared_ptr<TCPConnection> connection);

    ReceiverOptions options_;
    std::filesystem::path pluginsRoot_;
    std::filesystem::path libraryRoot_;
    int listenFd_ = -1;
    int wakeFd_ = -1;       // read end of the pipe that wakes a blocked accept
    int wakeWriteFd_ = -1;  // its write end, written by stop()
    std::uint16_t port_ = 0;
    mutable std::mutex codeLock_;
    std::string code_;
    int wrongForCode_ = 0;
    int wrongInARow_ = 0;  // since the last code proved right, across connections
    std::chrono::steady_clock::time_point nextCheckAllowed_{};
    std::atomic<bool> stopped_{false};
    std::mutex activeLock_;
    std::shared_ptr<TCPConnection> active_;  // the connection being served, for stop()
};

}  // namespace tessavox
