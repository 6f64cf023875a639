/*
 * Tests framed channels and their TCP connections over real loopback sockets. A LocalPort listens,
 * a client connects to it, and the accepted end is either wrapped in a second channel or kept as a
 * raw socket that sends chosen bytes and looks at what arrives. On the wire, a frame is a
 * four-byte type and a four-byte length, both big-endian, followed by the payload. Work that could
 * block runs on a second thread, and the tests wait on socket state or results rather than for
 * fixed times.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SharedTransfer/FramedChannel.hpp"

using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;
using Kind = TessavoxChannelError::Kind;

namespace {

constexpr std::size_t kMax = maxFramePayloadBytes;

// Owns one descriptor and closes it at the end of its scope; -1 means none. It can be moved but
// not copied, and assignment is deleted so that an owned descriptor is never overwritten.
struct Socket {
    int fd = -1;
    explicit Socket(int f = -1) : fd(f) {}
    // Leaves -1 in the source, so the descriptor is closed only once.
    Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A socket bound to 127.0.0.1 on a free port; listening unless told otherwise.
struct LocalPort {
    Socket socket{::socket(AF_INET, SOCK_STREAM, 0)};
    std::uint16_t port = 0;

    // The port is left at 0, which asks the system for a free one; getsockname then reads back
    // which it chose. Without a backlog the socket is bound but does not listen, so the port stays
    // taken while connections to it are refused.
    explicit LocalPort(std::optional<int> backlog) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(::bind(socket.fd, raw, length), 0);
        EXPECT_EQ(::getsockname(socket.fd, raw, &length), 0);
        port = ntohs(address.sin_port);
        if (backlog) {
            EXPECT_EQ(::listen(socket.fd, *backlog), 0);
        }
    }
    // Blocks until a connection is waiting. A failed accept gives a Socket holding -1, which the
    // draining thread in the deadline test uses as its signal to stop.
    Socket accept() const { return Socket(::accept(socket.fd, nullptr, nullptr)); }
    // For adoptConnected, which takes ownership.
    int acceptReleased() const { return ::accept(socket.fd, nullptr, nullptr); }
};

// The shift runs through 24, 16, 8 and 0, so the highest byte comes first: length 258 becomes 00
// 00 01 02. Plain numbers are taken instead of a FrameType, so that tests can also build headers
// with unknown types or lengths that match no payload.
std::string header(std::uint32_t type, std::uint32_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(type >> (24 - 8 * i));
        bytes[4 + i] = static_cast<char>(length >> (24 - 8 * i));
    }
    return bytes;
}

std::string frameBytes(FrameType type, const std::string& payload) {
    return header(rawValue(type), static_cast<std::uint32_t>(payload.size())) + payload;
}

// send may take only part of the bytes, so the rest is tried again. MSG_NOSIGNAL makes a closed
// peer an error to report instead of a SIGPIPE that would end the test process. A failed ASSERT
// leaves this function, not the test that called it.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Counts the bytes the kernel has received for this socket that nobody has read yet.
int bytesWaiting(int fd) {
    int waiting = 0;
    ::ioctl(fd, FIONREAD, &waiting);
    return waiting;
}

// Returns a copy of the error, so that its kind and text can be checked after the catch. An empty
// result means nothing was thrown; exceptions of other types pass through.
template <typename Operation>
std::optional<TessavoxChannelError> channelErrorOf(Operation operation) {
    try {
        operation();
    } catch (const TessavoxChannelError& error) {
        return error;
    }
    return std::nullopt;
}

// A macro rather than a function, so that the ASSERT leaves the test itself and a failure is
// reported at the calling line. The do/while makes it a single statement.
#define EXPECT_CHANNEL_ERROR(operation, expectedKind, expectedText)        \
    do {                                                                   \
        const auto caught = channelErrorOf([&] { operation; });            \
        ASSERT_TRUE(caught.has_value()) << "no error from " #operation;    \
        EXPECT_EQ(caught->kind(), expectedKind);                           \
        EXPECT_EQ(std::string(caught->what()), std::string(expectedText)); \
    } while (false)

// Byte i is (131 * i + seed) mod 256, so seed 1 begins 1, 132, 7. As 131 is odd, the sequence
// repeats only after 256 bytes, and seeds that differ mod 256 differ at every position. Shifted or
// mixed-up data therefore shows.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    }
    return bytes;
}

class FramedChannelTest : public ::testing::Test {
protected:
    // Each test has its own listener. The backlog lets a client finish connecting before the test
    // calls accept, because the kernel completes the handshake by itself.
    LocalPort listener{64};

    // Returns only once the connection is ready; a failed start-up throws out of here.
    std::shared_ptr<TCPConnection> connect(const std::string& host = "127.0.0.1") {
        auto connection = std::make_shared<TCPConnection>(host, listener.port, makeTCPParameters());
        TessavoxFramedChannel::startAndWaitReady(*connection, 30);
        return connection;
    }
    // Call after connect(): it takes the connection that is waiting and would block if there were
    // none. The descriptor is released, not held in a Socket, or it would be closed twice.
    TessavoxFramedChannel acceptChannel() {
        return TessavoxFramedChannel(
            TCPConnection::adoptConnected(listener.acceptReleased(), makeTCPParameters()));
    }
};

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

TEST_F(FramedChannelTest, RoundTripsFramesUpToTheMaximumOverANamedHost) {
    // "localhost" may also resolve to ::1, where nothing listens: the next address is tried.
    TessavoxFramedChannel client(connect("localhost"));
    TessavoxFramedChannel server = acceptChannel();

    // The connecting side and the adopted side must end up with the same options: keep-alive with
    // the first probe after 10 idle seconds, no delay for small writes, and blocking mode.
    // TCP_NODELAY is compared with 0 because a set flag need not read back as 1.
    for (const int fd : {client.connection()->fd(), server.connection()->fd()}) {
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
#ifdef TCP_KEEPIDLE
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
#endif
        EXPECT_NE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }

    // Sizes run from empty to the maximum. Empty frames follow and precede others, so a byte too
    // many or too few in one frame would spoil the header of the next.
    const std::vector<Frame> frames = {
        {FrameType::hello, R"({"protocolVersion":1})"},
        {FrameType::fileEnd, ""},
        {FrameType::fileChunk, "x"},
        {FrameType::fileChunk, pattern(chunkByteSize, 1)},
        {FrameType::fileChunk, pattern(kMax, 2)},
        {FrameType::fileChunk, pattern((3 << 20) + 5, 3)},  // grows past the first allocation
        {FrameType::cancel, ""},
    };
    // Sent from a second thread, because frames larger than the socket buffers would block a
    // single thread before it got to the receiving.
    auto sending = std::async(std::launch::async, [&] {
        for (const Frame& frame : frames) {
            client.sendFrame(frame.type, frame.payload);
        }
    });
    for (const Frame& expected : frames) {
        const Frame got = server.receiveFrame();
        EXPECT_EQ(got.type, expected.type);
        EXPECT_EQ(got.payload.size(), expected.payload.size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of payload.
        EXPECT_TRUE(got.payload == expected.payload) << frameTypeName(expected.type);
    }
    // get() rethrows what the sending thread threw, so a failure there fails the test.
    sending.get();
}

TEST_F(FramedChannelTest, RefusesBadHeadersBeforeReadingAnyPayload) {
    struct Case {
        std::uint32_t type;
        std::uint32_t length;
        const char* text;
    };
    // The type is judged before the length: type 13 with kMax + 1 still gives the type's text.
    // kMax itself passes in the round-trip test, so kMax + 1 is the smallest refused length. The
    // type must be read as unsigned, or 0xFFFFFFFF would be reported as -1 instead of 4294967295.
    const Case cases[] = {
        {0, 4, "Unknown transfer frame type 0."},
        {13, 4, "Unknown transfer frame type 13."},
        {13, kMax + 1, "Unknown transfer frame type 13."},
        {0xFFFFFFFF, 0xFFFFFFFF, "Unknown transfer frame type 4294967295."},
        {rawValue(FrameType::fileChunk), kMax + 1, "Transfer frame exceeds maximum size."},
        {rawValue(FrameType::plan), 0xFFFFFFFF, "Transfer frame exceeds maximum size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TessavoxFramedChannel client(connect());
        Socket peer = listener.accept();
        // Only the header arrives and the peer stays open: the verdict comes
        // from the header alone, never by waiting for (or allocating) a payload.
        writeAll(peer.fd, header(c.type, c.length));
        EXPECT_CHANNEL_ERROR(client.receiveFrame(), Kind::invalidFrame, c.text);
    }
}

TEST_F(FramedChannelTest, RefusesAnOversizedSendWithoutWritingAnything) {
    TessavoxFramedChannel client(connect());
    Socket peer = listener.accept();
    // The text is the same as for an oversized incoming frame, but the kind is transferFailed here
    // and invalidFrame there.
    EXPECT_CHANNEL_ERROR(client.sendFrame(FrameType::fileChunk, std::string(kMax + 1, 'x')),
                         Kind::transferFailed, "Transfer frame exceeds maximum size.");
    // This frame is the proof: had a single byte of the refused one gone out, the first eight
    // bytes at the peer would not be this header. It also shows that the channel still works after
    // a refusal.
    client.sendFrame(FrameType::cancel, "");
    std::string first(8, '\0');
    // MSG_WAITALL waits for all eight bytes, even if they arrive in pieces.
    EXPECT_EQ(::recv(peer.fd, first.data(), first.size(), MSG_WAITALL), 8);
    EXPECT_EQ(first, header(rawValue(FrameType::cancel), 0));
}

TEST_F(FramedChannelTest, AssemblesAFrameDeliveredOneByteAtATime) {
    TessavoxFramedChannel client(connect());
    Socket peer = listener.accept();
    const std::string payload = R"({"relativePath":"a/b.txt","size":3})";
    const std::string bytes = frameBytes(FrameType::fileStart, payload);
    std::atomic<bool> done{false};
    auto reading = std::async(std::launch::async, [&] {
        Frame frame = client.receiveFrame();
        // Tells the writing loop that the frame is complete, so it stops waiting for the reader to
        // take more.
        done = true;
        return frame;
    });
    // The client's own end: a byte still counted there has been delivered but not yet picked up by
    // the reader.
    const int readerFd = client.connection()->fd();
    for (const char byte : bytes) {
        writeAll(peer.fd, std::string_view(&byte, 1));
        // Lets the reader take each byte in a receive of its own; the verdict
        // below does not depend on whether it did.
        while (!done && bytesWaiting(readerFd) > 0) {
            std::this_thread::yield();
        }
    }
    const Frame frame = reading.get();
    EXPECT_EQ(frame.type, FrameType::fileStart);
    EXPECT_EQ(frame.payload, payload);
}

TEST_F(FramedChannelTest, PeerClosingBetweenOrInsideFramesGivesClosed) {
    const std::string hello = frameBytes(FrameType::hello, "{}");
    const std::string empty = frameBytes(FrameType::fileEnd, "");
    struct Case {
        std::string sentBeforeClosing;
        std::size_t wholeFrames;
    };
    // wholeFrames is how many frames must come through before the close is reported. The last two
    // cases break off after 3 of 8 header bytes and after 3 of 10 payload bytes; both give the
    // same error as a close between frames.
    const Case cases[] = {
        {"", 0},
        {hello, 1},
        {empty, 1},  // an empty payload is returned without waiting for more
        {hello + empty, 2},
        {hello + hello.substr(0, 3), 1},
        {header(rawValue(FrameType::fileChunk), 10) + "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentBeforeClosing.size());
        TessavoxFramedChannel client(connect());
        {
            // The inner scope closes the peer before the client reads. What was sent before stays
            // readable, and the end of the stream follows it.
            Socket peer = listener.accept();
            writeAll(peer.fd, c.sentBeforeClosing);
        }
        for (std::size_t i = 0; i < c.wholeFrames; ++i) {
            EXPECT_NO_THROW(client.receiveFrame());
        }
        EXPECT_CHANNEL_ERROR(client.receiveFrame(), Kind::closed, "Connection closed.");
    }
}

TEST(FramedChannelStartUp, ReportsARefusedConnectionAsItsErrno) {
    // Stays bound for the whole test, so no other program can take the port and accept the
    // connection.
    const LocalPort boundButNotListening(std::nullopt);
    TCPConnection connection("127.0.0.1", boundButNotListening.port, makeTCPParameters());
    try {
        TessavoxFramedChannel::startAndWaitReady(connection, 30);
        FAIL() << "connected to a port nobody listens on";
    } catch (const std::system_error& error) {
        // A refusal arrives as a std::system_error with its code intact, while running out of time
        // gives a TessavoxChannelError with a text for the user.
        EXPECT_EQ(error.code(), std::errc::connection_refused) << error.what();
    }
}

// A listener whose accept queue is full drops every new connection attempt,
// so a start-up against it can end only by time-out or cancel.
struct FullListener {
    LocalPort listener{0};
    // Takes the only place in the accept queue and must stay open, unaccepted, for as long as the
    // listener is to remain full. It is declared after listener, whose port it connects to.
    Socket filler{::socket(AF_INET, SOCK_STREAM, 0)};

    FullListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.port);
        // Succeeds without an accept, because the kernel completes the handshake while the queue
        // still has room.
        EXPECT_EQ(::connect(filler.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The listener turns readable once the filler sits in its accept queue;
        // with a backlog of 0 that queue is then full on Linux and on macOS.
        pollfd ready{listener.socket.fd, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, -1), 1);
    }
};

TEST(FramedChannelStartUp, TimesOutWithTheUserTextAndCancels) {
    const FullListener full;
    // A wait of zero or less must time out just as a short one does, not wait without end or fail
    // in some other way.
    for (const double seconds : {0.0, 0.01, -1.0}) {
        TCPConnection connection("127.0.0.1", full.listener.port, makeTCPParameters());
        EXPECT_CHANNEL_ERROR(TessavoxFramedChannel::startAndWaitReady(connection, seconds),
                             Kind::transferFailed, kConnectionTimedOutText);
        // A start-up that gives up also cancels its connection, so the connection cannot turn
        // ready later.
        EXPECT_TRUE(connection.isCancelled());
    }
}

TEST(FramedChannelStartUp, CancelFromAnotherThreadGivesClosedNotTheTimeout) {
    const FullListener full;
    auto connection =
        std::make_shared<TCPConnection>("127.0.0.1", full.listener.port, makeTCPParameters());
    // The cancel may come before the wait begins or during it, and both orders must give closed.
    // With 600 seconds allowed, the deadline plays no part.
    std::thread canceller([&] { connection->cancel(); });
    EXPECT_CHANNEL_ERROR(TessavoxFramedChannel::startAndWaitReady(*connection, 600), Kind::closed,
                         "Connection closed.");
    canceller.join();
    connection->cancel();  // a second cancel is harmless
    // A channel can still be made over a cancelled connection; it is the calls on it that fail.
    TessavoxFramedChannel channel(connection);
    EXPECT_CHANNEL_ERROR(channel.sendFrame(FrameType::cancel, ""), Kind::closed,
                         "Connection closed.");
}

TEST(FramedChannelStartUp, ReadyRacingTheDeadlineGivesExactlyOneOutcome) {
    // A one-place accept queue drained by another thread: each attempt finds
    // room or not at a moment nobody controls, so either outcome may come.
    const LocalPort listener(0);
    std::thread acceptor([&] {
        // Each accepted socket is a temporary that closes at once, which frees the place in the
        // queue for the next attempt. The loop ends when accept fails and gives -1.
        while (listener.accept().fd >= 0) {
        }
    });
    int ready = 0;
    int timedOut = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        TCPConnection connection("127.0.0.1", listener.port, makeTCPParameters());
        // Even attempts get no time at all and odd ones a millisecond, to hit both sides of the
        // race. The outcomes must not mix: a time-out leaves the connection cancelled, while a
        // ready one is not cancelled and is back in blocking mode.
        const auto error = channelErrorOf([&] {
            TessavoxFramedChannel::startAndWaitReady(connection, attempt % 2 == 0 ? 0 : 1e-3);
        });
        if (error) {
            ++timedOut;
            EXPECT_EQ(error->kind(), Kind::transferFailed);
            EXPECT_EQ(std::string(error->what()), kConnectionTimedOutText);
            EXPECT_TRUE(connection.isCancelled());
        } else {
            ++ready;
            EXPECT_FALSE(connection.isCancelled());
            EXPECT_EQ(::fcntl(connection.fd(), F_GETFL) & O_NONBLOCK, 0);
        }
    }
    ::shutdown(listener.socket.fd, SHUT_RDWR);  // ends the blocked accept
    // Has to come after the shutdown, or it would wait for a thread still blocked in accept.
    acceptor.join();
    EXPECT_EQ(ready + timedOut, 300);
}

TEST_F(FramedChannelTest, CloseUnblocksABlockedReaderAndLaterCallsFail) {
    TessavoxFramedChannel client(connect());
    Socket peer = listener.accept();
    auto reading = std::async(std::launch::async,
                              [&] { return channelErrorOf([&] { client.receiveFrame(); }); });
    // May run before the reader has entered receiveFrame or while it is blocked there; the result
    // must be closed either way.
    client.close();
    const auto error = reading.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::closed);
    EXPECT_CHANNEL_ERROR(client.receiveFrame(), Kind::closed, "Connection closed.");
    EXPECT_CHANNEL_ERROR(client.sendFrame(FrameType::cancel, ""), Kind::closed,
                         "Connection closed.");
}

TEST_F(FramedChannelTest, CloseUnblocksASenderThePeerDoesNotRead) {
    TessavoxFramedChannel client(connect());
    Socket peer = listener.accept();
    const std::string chunk(4 << 20, 'x');
    auto sending = std::async(std::launch::async, [&] {
        return channelErrorOf([&] {
            // Ends only by an exception. The peer never reads, so the buffers fill and sendFrame
            // blocks part-way through a frame until close wakes it.
            for (;;) {
                client.sendFrame(FrameType::fileChunk, chunk);
            }
        });
    });
    // Bytes have arrived, so the sender is inside a frame far larger than the buffers.
    while (bytesWaiting(peer.fd) == 0) {
        std::this_thread::yield();
    }
    client.close();
    const auto error = sending.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::closed);
}

TEST_F(FramedChannelTest, FramesFromTwoSendingThreadsNeverInterleave) {
    TessavoxFramedChannel client(connect());
    TessavoxFramedChannel server = acceptChannel();
    constexpr unsigned kChunks = 48;
    constexpr unsigned kCancels = 400;
    // Large enough that a frame may need several writes, which gives the small cancel frames a
    // chance to slip in between if sending were not exclusive.
    constexpr std::size_t kChunkSize = 200'000;
    auto chunks = std::async(std::launch::async, [&] {
        for (unsigned i = 0; i < kChunks; ++i) {
            client.sendFrame(FrameType::fileChunk, pattern(kChunkSize, i));
        }
    });
    auto cancels = std::async(std::launch::async, [&] {
        for (unsigned i = 0; i < kCancels; ++i) {
            client.sendFrame(FrameType::cancel, "stop");
        }
    });
    unsigned chunkIndex = 0;
    unsigned cancelCount = 0;
    // The total is known in advance, so the reader needs no end mark. How the two senders' frames
    // mix is left open, but the chunks come from one thread and must keep their order; chunkIndex,
    // used as the seed, checks that.
    for (unsigned i = 0; i < kChunks + kCancels; ++i) {
        const Frame frame = server.receiveFrame();
        if (frame.type == FrameType::cancel) {
            ASSERT_EQ(frame.payload, "stop");
            ++cancelCount;
        } else {
            ASSERT_EQ(frame.type, FrameType::fileChunk);
            ASSERT_TRUE(frame.payload == pattern(kChunkSize, chunkIndex)) << chunkIndex;
            ++chunkIndex;
        }
    }
    chunks.get();
    cancels.get();
    EXPECT_EQ(chunkIndex, kChunks);
    EXPECT_EQ(cancelCount, kCancels);
}

// A batch reaches the peer as its frames, in order, and a frame sent from
// another thread meanwhile lands between batches, never inside one.
TEST_F(FramedChannelTest, ABatchArrivesWholeAndInOrderBesideAnotherSender) {
    TessavoxFramedChannel client(connect());
    TessavoxFramedChannel server = acceptChannel();
    constexpr unsigned kBatches = 60;
    constexpr unsigned kFilesPerBatch = 40;
    constexpr unsigned kCancels = 300;
    // Both sides work out the content from the two numbers, so nothing has to be shared between
    // the threads: batch 2, file 3 gives 1111 bytes with seed 83.
    const auto fileBytes = [](unsigned batch, unsigned file) {
        return pattern(1000 + file * 37, batch * kFilesPerBatch + file);
    };

    FrameBatch refused;
    refused.add(FrameType::fileEnd, "");
    EXPECT_CHANNEL_ERROR(refused.add(FrameType::fileChunk, std::string(kMax + 1, 'x')),
                         Kind::transferFailed, "Transfer frame exceeds maximum size.");
    // A refused add must leave the batch as it was. Only the eight header bytes of the empty
    // fileEnd frame remain, with nothing of the oversized one.
    EXPECT_EQ(refused.bytes(), header(rawValue(FrameType::fileEnd), 0));

    auto batches = std::async(std::launch::async, [&] {
        FrameBatch batch;
        for (unsigned b = 0; b < kBatches; ++b) {
            // The same FrameBatch is used throughout; without clearing it, each send would repeat
            // the earlier batches.
            batch.clear();
            for (unsigned f = 0; f < kFilesPerBatch; ++f) {
                batch.add(FrameType::fileStart, std::to_string(f));
                batch.add(FrameType::fileChunk, fileBytes(b, f));
                batch.add(FrameType::fileEnd, "");
            }
            client.sendBatch(batch);
        }
        client.sendBatch(FrameBatch{});  // nothing to write
    });
    auto cancels = std::async(std::launch::async, [&] {
        for (unsigned i = 0; i < kCancels; ++i) {
            client.sendFrame(FrameType::cancel, "stop");
        }
    });
    unsigned cancelCount = 0;
    for (unsigned b = 0; b < kBatches; ++b) {
        for (unsigned f = 0; f < kFilesPerBatch; ++f) {
            Frame frame = server.receiveFrame();
            // Cancel frames are let through only ahead of a batch's first file. At any later point
            // they fail the type checks below, which is how the test shows that nothing gets
            // inside a batch.
            while (f == 0 && frame.type == FrameType::cancel) {
                ++cancelCount;
                frame = server.receiveFrame();
            }
            ASSERT_EQ(frame.type, FrameType::fileStart) << b << " " << f;
            ASSERT_EQ(frame.payload, std::to_string(f));
            frame = server.receiveFrame();
            ASSERT_EQ(frame.type, FrameType::fileChunk);
            ASSERT_TRUE(frame.payload == fileBytes(b, f)) << b << " " << f;
            ASSERT_EQ(server.receiveFrame().type, FrameType::fileEnd);
        }
    }
    batches.get();
    // Can finish before the rest is read: 300 cancel frames of 12 bytes come to 3600 bytes at
    // most, which the socket buffers hold.
    cancels.get();
    // Reads the cancels that landed after the last batch, so that all 300 are accounted for.
    while (cancelCount < kCancels) {
        ASSERT_EQ(server.receiveFrame().type, FrameType::cancel);
        ++cancelCount;
    }
}

}  // namespace
