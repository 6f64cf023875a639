#pragma once
// One TCP connection as a sequence of typed frames (layout in
// TransferProtocol.hpp). At most one sender and one reader at a time; a whole
// frame is written under the write lock, so a cancel frame sent from another
// thread never lands inside a chunk. close() unblocks a blocked sender and
// reader. Network errors are std::system_error with the errno value.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <initializer_list>
#include <sys/uio.h>
#include <vector>

#include "SharedTransfer/Payloads.hpp"
#include "SharedTransfer/TransferProtocol.hpp"

struct addrinfo;

namespace tessavox {

class TessavoxChannelError : public std::runtime_error {
public:
    enum class Kind { invalidFrame, transferFailed, closed };

    static TessavoxChannelError invalidFrame(const std::string& message);
    static TessavoxChannelError transferFailed(const std::string& message);
    // "Connection closed."
    static TessavoxChannelError closed();

    [[nodiscard]] Kind kind() const { return kind_; }

private:
    TessavoxChannelError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

inline constexpr std::string_view kConnectionTimedOutText =
    "Connection timed out. Make sure Tessavox's 'Get from Mac' screen is open and both devices "
    "are on the same Wi-Fi or connected by USB-C.";

namespace TessavoxTransferProtocol {

struct TCPParameters {
    bool keepAlive = true;
    int keepAliveIdleSeconds = 10;
    bool noDelay = true;
    bool includePeerToPeer = true;  // no socket option on Linux; kept for the Mac build
};

TCPParameters makeTCPParameters();
// Applies the parameters as socket options; errors are ignored (best effort).
void applyTCPParameters(int fd, const TCPParameters& parameters);

}  // namespace TessavoxTransferProtocol

// A TCP connection to host:port that is started only through
// TessavoxFramedChannel::startAndWaitReady, or one already accepted by a
// listening socket. Owns the socket.
class TCPConnection {
public:
    TCPConnection(std::string host, std::uint16_t port,
                  TessavoxTransferProtocol::TCPParameters parameters);
    // Wraps an accepted, connected socket (parameters applied here).
    static std::shared_ptr<TCPConnection> adoptConnected(
        int fd, const TessavoxTransferProtocol::TCPParameters& parameters);
    ~TCPConnection();
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    // Closes the connection: a start-up under way fails with `closed`, blocked
    // sends and receives return. Safe from any thread, any number of times.
    void cancel();
    [[nodiscard]] bool isCancelled() const { return cancelled_.load(); }
    // True once connected (or adopted connected), until cancel().
    [[nodiscard]] bool isConnected() const { return connected_.load() && !cancelled_.load(); }
    // Reads and drops whatever the peer still sends until it closes its side
    // (true) or `deadline` passes or the connection fails (false). Another
    // thread may be reading at the same time; the bytes are lost either way.
    bool discardUntilPeerCloses(std::chrono::steady_clock::time_point deadline);
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& host() const { return host_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    friend class TessavoxFramedChannel;
    using Deadline = std::chrono::steady_clock::time_point;
    TCPConnection() = default;

    // Start-up behind TessavoxFramedChannel::startAndWaitReady.
    void connectWithin(double timeoutSeconds);
    // 0 once connected to `address`, else the errno of the failed attempt.
    int tryAddress(const ::addrinfo& address, Deadline deadline);
    // Takes over `fd` as the socket (closing the previous attempt's); false,
    // with `fd` closed, once cancelled.
    bool replaceSocket(int fd);

    std::string host_;
    std::uint16_t port_ = 0;
    TessavoxTransferProtocol::TCPParameters parameters_;
    int fd_ = -1;
    int wakeFd_ = -1;       // read end of a pipe that interrupts a start-up wait
    int wakeWriteFd_ = -1;  // its write end, written once by cancel()
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> connected_{false};
    // Orders cancel() against start-up replacing fd_ while it tries addresses,
    // so a shutdown never reaches a descriptor number that was closed and reused.
    std::mutex fdLock_;
};

// A frame to send: its payload is only borrowed for the call.
struct OutgoingFrame {
    TessavoxTransferProtocol::FrameType type{};
    std::string_view payload;
};

struct Frame {
    TessavoxTransferProtocol::FrameType type{};
    std::string payload;
};

// Whole frames encoded back to back, written later in one go: a run of small
// files then costs one system call, not one each, and the peer wakes once per
// batch rather than once per file.
class FrameBatch {
public:
    // Appends one frame. A payload above maxFramePayloadBytes is refused with
    // transferFailed and leaves the batch as it was.
    void add(TessavoxTransferProtocol::FrameType type, std::string_view payload);
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::string_view bytes() const { return bytes_; }
    // Empties the batch and keeps its memory.
    void clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

class TessavoxFramedChannel {
public:
    explicit TessavoxFramedChannel(std::shared_ptr<TCPConnection> connection);

    // Connects, waiting at most `timeoutSeconds`. Exactly one outcome: ready
    // (returns), the network error (std::system_error), `closed` when the
    // connection is cancelled meanwhile, or transferFailed with
    // kConnectionTimedOutText (the connection is then cancelled).
    static void startAndWaitReady(TCPConnection& connection, double timeoutSeconds);

    // Writes the whole frame or throws. A payload above maxFramePayloadBytes
    // is refused with transferFailed before anything is written.
    void sendFrame(TessavoxTransferProtocol::FrameType type, std::string_view payload);
    // Up to kMaxFramesPerSend frames, back to back in one gathered write under
    // the write lock (for a small file: fileStart, its one chunk, fileEnd).
    // Every payload is checked before anything is written.
    static constexpr std::size_t kMaxFramesPerSend = 4;
    void sendFrames(std::initializer_list<OutgoingFrame> frames);
    // Writes the batch's frames under the write lock, so another sender's
    // frame (a cancel) comes before or after them, never inside; or throws.
    void sendBatch(const FrameBatch& batch);
    // Best effort within `limit`: false when the frame could not be written in
    // time (another sender holds the connection, or the peer stopped reading)
    // or at all. A frame cut short by the limit leaves the connection unusable;
    // for last words such as `cancel` just before closing.
    bool trySendFrame(TessavoxTransferProtocol::FrameType type, std::string_view payload,
                      std::chrono::milliseconds limit);
    // Ends the connection with an empty frame of `type` (a cancel) as its
    // last frame: written within `noticeLimit` (as trySendFrame), then the
    // write side is shut, so the peer reads the frame followed by the end of the stream; what the peer
    // still sends is read and dropped until it closes or `drainLimit` passes,
    // and only then is the connection closed. Closing with bytes unread, or
    // while the peer still sends, makes the system reset the connection,
    // which destroys the last frame before the peer has read it. A frame that
    // cannot be written in time is given up and the connection just closed.
    // Returns whether the frame was written. Other senders fail afterwards.
    bool closeAfterFinalFrame(TessavoxTransferProtocol::FrameType type,
                              std::chrono::milliseconds noticeLimit,
                              std::chrono::milliseconds drainLimit) {
        return closeAfterFinalFrame(type, {}, noticeLimit, drainLimit);
    }
    // The same with a payload (an error's sentence).
    bool closeAfterFinalFrame(TessavoxTransferProtocol::FrameType type, std::string_view payload,
                              std::chrono::milliseconds noticeLimit,
                              std::chrono::milliseconds drainLimit);
    template <typename Payload>
    void sendJSON(TessavoxTransferProtocol::FrameType type, const Payload& value) {
        sendFrame(type, TessavoxTransferProtocol::encodePayload(value));
    }

    // Reads exactly one frame. Unknown type → invalidFrame("Unknown transfer
    // frame type N."), checked before the length; length above the maximum →
    // invalidFrame("Transfer frame exceeds maximum size."); end of stream →
    // closed.
    Frame receiveFrame();
    // The same, but the whole frame must have arrived by `deadline`; a peer
    // that stays silent, or trickles a frame byte by byte, gets
    // std::system_error(ETIMEDOUT) and the channel is not used further.
    Frame receiveFrame(std::chrono::steady_clock::time_point deadline);

    // True when bytes of the next frame are already read ahead or waiting on
    // the socket, so receiveFrame will not be left waiting for the peer alone.
    // Never blocks; only the reading thread.
    [[nodiscard]] bool inputWaiting() const;

    template <typename Payload>
    static Payload decode(std::string_view payload) {
        return TessavoxTransferProtocol::decodePayload<Payload>(payload);
    }

    // A receive or send without a deadline that makes no progress for
    // `limit` (counted from the last byte that moved) fails with
    // std::system_error(ETIMEDOUT); a silent peer cannot hold it for ever.
    // Costs nothing per call: the system keeps the time.
    void setIdleLimit(std::chrono::milliseconds limit);

    void close();
    [[nodiscard]] const std::shared_ptr<TCPConnection>& connection() const { return connection_; }

private:
    // One frame as one gathered write: no copy of the payload.
    // With a deadline the writes do not block past it; false when it passed.
    bool sendAll(::iovec* parts, std::size_t count,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    void receiveExact(char* into, std::size_t count);
    // One recv of at most `max` bytes (at least one); throws like receiveExact,
    // and with ETIMEDOUT once receiveDeadline_ has passed.
    std::size_t receiveSome(char* into, std::size_t max);

    std::shared_ptr<TCPConnection> connection_;
    std::timed_mutex writeLock_;
    // Read-ahead for small frames: a transfer of many small files is mostly
    // 8-byte headers and short payloads, and one recv per piece would cost
    // more than the data. Only the reading thread touches it.
    std::vector<char> readBuffer_;
    std::size_t readStart_ = 0;
    std::size_t readEnd_ = 0;
    // Set only while receiveFrame(deadline) runs; only the reading thread.
    std::optional<std::chrono::steady_clock::time_point> receiveDeadline_;
};

}  // namespace tessavox
