#include "SharedTransfer/FramedChannel.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <climits>
#include <stdexcept>
#include <system_error>

namespace tessavox {

namespace {

using Clock = std::chrono::steady_clock;
using namespace TessavoxTransferProtocol;

// A closed peer must show up as EPIPE, never as a process-killing SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Every chunk and JSON frame fits in the first allocation; a bigger payload
// grows only as its bytes arrive, so a peer that sends headers claiming 16 MiB
// and then nothing makes us hold at most this much.
constexpr std::size_t kFirstPayloadAllocation = 1 << 20;
// Reads of at least this size bypass the read-ahead buffer.
constexpr std::size_t kReadAheadBytes = 64 * 1024;

// Far beyond any real wait, and small enough for steady_clock's range.
constexpr double kLongestTimeoutSeconds = 365.0 * 24 * 3600;

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void suppressSigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

bool setNonBlocking(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

void setCloseOnExec(int fd) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A non-blocking stream socket for one address, or -1 with errno set.
int openConnectingSocket(const ::addrinfo& address) {
    const int fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    setCloseOnExec(fd);
    suppressSigpipe(fd);
    if (!setNonBlocking(fd, true)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// getaddrinfo has its own error codes; callers only see errno values.
[[noreturn]] void throwResolveError(int code, const std::string& host) {
    const std::string what = "Cannot resolve " + host + " (" + ::gai_strerror(code) + ")";
    if (code == EAI_SYSTEM) {
        throwErrno(errno, what);
    }
    throwErrno(code == EAI_MEMORY ? ENOMEM : EHOSTUNREACH, what);
}

int pollMillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

void putBigEndian32(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

std::uint32_t getBigEndian32(const char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

}  // namespace

TessavoxChannelError TessavoxChannelError::invalidFrame(const std::string& message) {
    return {Kind::invalidFrame, message};
}

TessavoxChannelError TessavoxChannelError::transferFailed(const std::string& message) {
    return {Kind::transferFailed, message};
}

TessavoxChannelError TessavoxChannelError::closed() {
    return {Kind::closed, "Connection closed."};
}

namespace TessavoxTransferProtocol {

TCPParameters makeTCPParameters() {
    return {};
}

void applyTCPParameters(int fd, const TCPParameters& parameters) {
    const int keepAlive = parameters.keepAlive ? 1 : 0;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
    if (parameters.keepAlive) {
        const int idle = parameters.keepAliveIdleSeconds;
#if defined(TCP_KEEPIDLE)
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);
#endif
    }
    const int noDelay = parameters.noDelay ? 1 : 0;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

}  // namespace TessavoxTransferProtocol

// ---- FrameBatch ----

void FrameBatch::add(FrameType type, std::string_view payload) {
    if (payload.size() > maxFramePayloadBytes) {
        throw TessavoxChannelError::transferFailed("Transfer frame exceeds maximum size.");
    }
    std::array<char, frameHeaderBytes> header{};
    putBigEndian32(header.data(), rawValue(type));
    putBigEndian32(header.data() + 4, static_cast<std::uint32_t>(payload.size()));
    bytes_.append(header.data(), header.size());
    bytes_.append(payload);
}

// ---- TCPConnection ----

TCPConnection::TCPConnection(std::string host, std::uint16_t port, TCPParameters parameters)
    : host_(std::move(host)), port_(port), parameters_(parameters) {
    std::array<int, 2> pipeEnds{};
    if (::pipe(pipeEnds.data()) != 0) {
        throwErrno(errno, "Cannot create a wake-up pipe");
    }
    wakeFd_ = pipeEnds[0];
    wakeWriteFd_ = pipeEnds[1];
    setCloseOnExec(wakeFd_);
    setCloseOnExec(wakeWriteFd_);
}

std::shared_ptr<TCPConnection> TCPConnection::adoptConnected(int fd,
                                                             const TCPParameters& parameters) {
    std::shared_ptr<TCPConnection> connection(new TCPConnection());
    connection->fd_ = fd;
    connection->parameters_ = parameters;
    // The channel relies on blocking reads and writes, whatever the acceptor set.
    setNonBlocking(fd, false);
    suppressSigpipe(fd);
    applyTCPParameters(fd, parameters);
    connection->connected_ = true;
    return connection;
}

TCPConnection::~TCPConnection() {
    for (const int fd : {fd_, wakeFd_, wakeWriteFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TCPConnection::cancel() {
    const std::lock_guard lock(fdLock_);
    if (cancelled_.exchange(true)) {
        return;
    }
    // Shutdown, not close: another thread may be inside send or recv on fd_,
    // and a closed number could be reused by an unrelated open meanwhile.
    if (fd_ >= 0) {
        (void)::shutdown(fd_, SHUT_RDWR);
    }
    if (wakeWriteFd_ >= 0) {
        const char byte = 1;
        ssize_t written = 0;
        do {
            written = ::write(wakeWriteFd_, &byte, 1);
        } while (written < 0 && errno == EINTR);
    }
}

bool TCPConnection::discardUntilPeerCloses(Clock::time_point deadline) {
    std::array<char, 16 * 1024> discarded{};
    for (;;) {
        if (cancelled_.load() || fd_ < 0) {
            return false;
        }
        ::pollfd readable{fd_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, pollMillisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready == 0) {
            return false;
        }
        const ssize_t got = ::recv(fd_, discarded.data(), discarded.size(), MSG_DONTWAIT);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
}

bool TCPConnection::replaceSocket(int fd) {
    const std::lock_guard lock(fdLock_);
    if (cancelled_.load()) {
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    return true;
}

void TCPConnection::connectWithin(double timeoutSeconds) {
    // NaN and negative times mean "no waiting".
    const double seconds =
        timeoutSeconds > 0 ? std::min(timeoutSeconds, kLongestTimeoutSeconds) : 0;
    const Deadline deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
    if (cancelled_.load()) {
        throw TessavoxChannelError::closed();
    }
    if (fd_ >= 0 || wakeFd_ < 0) {
        throw std::logic_error("A connection is started only once.");
    }

    ::addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    ::addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    if (const int code = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); code != 0) {
        throwResolveError(code, host_);
    }
    const std::unique_ptr<::addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    int lastError = EHOSTUNREACH;
    for (const ::addrinfo* address = found; address != nullptr; address = address->ai_next) {
        lastError = tryAddress(*address, deadline);
        if (lastError == 0) {
            setNonBlocking(fd_, false);
            applyTCPParameters(fd_, parameters_);
            // A cancel that came while the socket was still connecting could
            // not shut it down (nothing to shut down yet), and a connect that
            // succeeds at once never looked for it: without this the send
            // would go on until the device's answer timed out. A later cancel
            // finds the socket connected and shuts it down.
            const std::lock_guard lock(fdLock_);
            if (cancelled_.load()) {
                throw TessavoxChannelError::closed();
            }
            connected_ = true;
            return;
        }
    }
    throwErrno(lastError, "Cannot connect to " + host_ + ":" + service);
}

// One thread observes every event of the start-up (ready, failure, cancel,
// deadline), so the first one it sees is the only outcome; a cancel that
// arrives later meets a finished start-up and only closes the connection.
int TCPConnection::tryAddress(const ::addrinfo& address, Deadline deadline) {
    const int fd = openConnectingSocket(address);
    if (fd < 0) {
        return errno;
    }
    if (!replaceSocket(fd)) {
        throw TessavoxChannelError::closed();
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return errno;
    }
    for (;;) {
        std::array<::pollfd, 2> watched{{{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), watched.size(), pollMillisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            throwErrno(errno, "Cannot wait for the connection");
        }
        // Checked first: cancel() shuts the socket down, which also wakes poll.
        if (cancelled_.load()) {
            throw TessavoxChannelError::closed();
        }
        if (ready > 0 && watched[0].revents != 0) {
            int error = 0;
            ::socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                return errno;
            }
            if (error == 0) {
                ::sockaddr_storage peer{};
                ::socklen_t peerLength = sizeof peer;
                const bool connected =
                    ::getpeername(fd, reinterpret_cast<::sockaddr*>(&peer), &peerLength) == 0;
                return connected ? 0 : ENOTCONN;
            }
            return error;
        }
        if (ready == 0 && Clock::now() >= deadline) {
            cancel();
            throw TessavoxChannelError::transferFailed(std::string(kConnectionTimedOutText));
        }
    }
}

// ---- TessavoxFramedChannel ----

TessavoxFramedChannel::TessavoxFramedChannel(std::shared_ptr<TCPConnection> connection)
    : connection_(std::move(connection)) {}

void TessavoxFramedChannel::startAndWaitReady(TCPConnection& connection, double timeoutSeconds) {
    connection.connectWithin(timeoutSeconds);
}

void TessavoxFramedChannel::close() {
    connection_->cancel();
}

void TessavoxFramedChannel::sendFrame(FrameType type, std::string_view payload) {
    sendFrames({{type, payload}});
}

void TessavoxFramedChannel::sendFrames(std::initializer_list<OutgoingFrame> frames) {
    if (frames.size() > kMaxFramesPerSend) {
        throw std::invalid_argument("Too many frames for one send.");
    }
    std::array<std::array<char, frameHeaderBytes>, kMaxFramesPerSend> headers{};
    std::array<::iovec, 2 * kMaxFramesPerSend> parts{};
    std::size_t count = 0;
    std::size_t index = 0;
    for (const OutgoingFrame& frame : frames) {
        // The length field could carry more, but no receiver would take it.
        if (frame.payload.size() > maxFramePayloadBytes) {
            throw TessavoxChannelError::transferFailed("Transfer frame exceeds maximum size.");
        }
        auto& header = headers[index++];
        putBigEndian32(header.data(), rawValue(frame.type));
        putBigEndian32(header.data() + 4, static_cast<std::uint32_t>(frame.payload.size()));
        parts[count++] = {header.data(), header.size()};
        if (!frame.payload.empty()) {
            parts[count++] = {const_cast<char*>(frame.payload.data()), frame.payload.size()};
        }
    }
    const std::lock_guard lock(writeLock_);
    sendAll(parts.data(), count);
}

void TessavoxFramedChannel::sendBatch(const FrameBatch& batch) {
    if (batch.empty()) {
        return;
    }
    ::iovec part{const_cast<char*>(batch.bytes().data()), batch.size()};
    const std::lock_guard lock(writeLock_);
    sendAll(&part, 1);
}

bool TessavoxFramedChannel::trySendFrame(FrameType type, std::string_view payload,
                                         std::chrono::milliseconds limit) {
    if (payload.size() > maxFramePayloadBytes) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(writeLock_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) {
        return false;
    }
    std::array<char, frameHeaderBytes> header{};
    putBigEndian32(header.data(), rawValue(type));
    putBigEndian32(header.data() + 4, static_cast<std::uint32_t>(payload.size()));
    std::array<::iovec, 2> parts{{{header.data(), header.size()},
                                  {const_cast<char*>(payload.data()), payload.size()}}};
    try {
        return sendAll(parts.data(), payload.empty() ? 1 : 2, deadline);
    } catch (const std::exception&) {
        return false;
    }
}

bool TessavoxFramedChannel::closeAfterFinalFrame(FrameType type, std::string_view payload,
                                                 std::chrono::milliseconds noticeLimit,
                                                 std::chrono::milliseconds drainLimit) {
    bool written = false;
    if (connection_->isConnected() && payload.size() <= maxFramePayloadBytes) {
        const auto deadline = Clock::now() + noticeLimit;
        std::unique_lock lock(writeLock_, std::defer_lock);
        if (lock.try_lock_until(deadline)) {
            std::array<char, frameHeaderBytes> header{};
            putBigEndian32(header.data(), rawValue(type));
            putBigEndian32(header.data() + 4, static_cast<std::uint32_t>(payload.size()));
            std::array<::iovec, 2> parts{{{header.data(), header.size()},
                                          {const_cast<char*>(payload.data()), payload.size()}}};
            try {
                written = sendAll(parts.data(), payload.empty() ? 1 : 2, deadline);
            } catch (const std::exception&) {
                written = false;
            }
            // Under the write lock, so no frame of another sender follows it.
            if (written) {
                written = ::shutdown(connection_->fd(), SHUT_WR) == 0;
            }
        }
    }
    if (written) {
        connection_->discardUntilPeerCloses(Clock::now() + drainLimit);
    }
    connection_->cancel();
    return written;
}

bool TessavoxFramedChannel::sendAll(::iovec* parts, std::size_t count,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::size_t first = 0;
    const int fd = connection_->fd();
    while (first < count) {
        if (connection_->isCancelled() || fd < 0) {
            throw TessavoxChannelError::closed();
        }
        ::msghdr message{};
        message.msg_iov = &parts[first];
        message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count - first);
        ssize_t sent = ::sendmsg(fd, &message, kSendFlags | (deadline ? MSG_DONTWAIT : 0));
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                ::pollfd writable{fd, POLLOUT, 0};
                if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) == 0) {
                    return false;
                }
                continue;
            }
            if (connection_->isCancelled()) {
                throw TessavoxChannelError::closed();
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                throwErrno(ETIMEDOUT, "The peer took nothing within the time limit");
            }
            throwErrno(errno, "Cannot send a frame");
        }
        // Skip what the kernel took; a partial write resumes mid-part.
        auto left = static_cast<std::size_t>(sent);
        while (first < count && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < count) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

std::size_t TessavoxFramedChannel::receiveSome(char* into, std::size_t max) {
    const int fd = connection_->fd();
    for (;;) {
        if (connection_->isCancelled() || fd < 0) {
            throw TessavoxChannelError::closed();
        }
        if (receiveDeadline_) {
            ::pollfd readable{fd, POLLIN, 0};
            const int ready = ::poll(&readable, 1, pollMillisecondsUntil(*receiveDeadline_));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                throwErrno(ETIMEDOUT, "No frame arrived in time");
            }
        }
        const ssize_t got = ::recv(fd, into, max, 0);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got == 0) {
            throw TessavoxChannelError::closed();
        }
        if (errno != EINTR) {
            if (connection_->isCancelled()) {
                throw TessavoxChannelError::closed();
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket blocks, so only the idle limit ends a recv this way.
                throwErrno(ETIMEDOUT, "Nothing arrived within the time limit");
            }
            throwErrno(errno, "Cannot receive a frame");
        }
    }
}

bool TessavoxFramedChannel::inputWaiting() const {
    if (readStart_ < readEnd_) {
        return true;
    }
    const int fd = connection_->fd();
    if (fd < 0) {
        return false;
    }
    ::pollfd readable{fd, POLLIN, 0};
    return ::poll(&readable, 1, 0) > 0;
}

void TessavoxFramedChannel::receiveExact(char* into, std::size_t count) {
    std::size_t held = 0;
    while (held < count) {
        if (readStart_ < readEnd_) {
            const std::size_t take = std::min(count - held, readEnd_ - readStart_);
            std::memcpy(into + held, readBuffer_.data() + readStart_, take);
            readStart_ += take;
            held += take;
        } else if (count - held >= kReadAheadBytes) {
            // Large payloads go straight into their buffer, without a copy.
            held += receiveSome(into + held, count - held);
        } else {
            readBuffer_.resize(kReadAheadBytes);
            readStart_ = 0;
            readEnd_ = receiveSome(readBuffer_.data(), readBuffer_.size());
        }
    }
}

void TessavoxFramedChannel::setIdleLimit(std::chrono::milliseconds limit) {
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(limit, std::chrono::milliseconds(1)));
    ::timeval interval{};
    interval.tv_sec = static_cast<decltype(interval.tv_sec)>(micro.count() / 1'000'000);
    interval.tv_usec = static_cast<decltype(interval.tv_usec)>(micro.count() % 1'000'000);
    const int fd = connection_->fd();
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof interval);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &interval, sizeof interval);
}

Frame TessavoxFramedChannel::receiveFrame(Clock::time_point deadline) {
    receiveDeadline_ = deadline;
    try {
        Frame frame = receiveFrame();
        receiveDeadline_.reset();
        return frame;
    } catch (...) {
        receiveDeadline_.reset();
        throw;
    }
}

Frame TessavoxFramedChannel::receiveFrame() {
    std::array<char, frameHeaderBytes> header{};
    receiveExact(header.data(), header.size());
    const std::uint32_t rawType = getBigEndian32(header.data());
    const std::uint32_t length = getBigEndian32(header.data() + 4);
    const auto type = frameTypeFromRawValue(rawType);
    if (!type) {
        throw TessavoxChannelError::invalidFrame("Unknown transfer frame type " +
                                                 std::to_string(rawType) + ".");
    }
    if (length > maxFramePayloadBytes) {
        throw TessavoxChannelError::invalidFrame("Transfer frame exceeds maximum size.");
    }
    Frame frame{*type, {}};
    std::size_t held = 0;
    while (held < length) {
        const std::size_t target =
            std::min<std::size_t>(length, std::max(held * 2, kFirstPayloadAllocation));
        frame.payload.resize(target);
        receiveExact(frame.payload.data() + held, target - held);
        held = target;
    }
    return frame;
}

}  // namespace tessavox
