// The two ends of a direct send seen alone, for bench/send_bench.sh.
//
//   stream_device sink PORT CODE [RECORD]
//     A device that pairs (hello, code check), then reads every frame and
//     drops it, answering `complete` with a completeAck. With RECORD, the
//     bytes after the pairing (plan to complete) are also written to that
//     file. Prints "listening" once it accepts, "SECONDS FRAMES" at the end.
//
//   stream_device discard PORT
//     Reads one connection to its end and drops it (for `tar -cf -`).
//
//   stream_device replay HOST PORT CODE RECORD
//     A Mac that pairs with a receiver, then writes a recorded stream as it
//     stands and waits for the completeAck. Prints "SECONDS".
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/Pairing.hpp"

using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;
using Clock = std::chrono::steady_clock;

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            throw std::runtime_error("cannot write the record");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int acceptOne(std::uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    std::puts("listening");
    std::fflush(stdout);
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (fd < 0) {
        throw std::runtime_error("accept failed");
    }
    return fd;
}

int sink(std::uint16_t port, const std::string& code, const char* recordPath) {
    const int fd = acceptOne(port);
    auto connection = TCPConnection::adoptConnected(fd, makeTCPParameters());
    TessavoxFramedChannel channel(connection);
    const std::string nonce = generateNonceHex();
    channel.sendJSON(FrameType::hello, HelloPayload{protocolVersion, "Bench Device", "Bench", nonce, 0, {}});
    const auto auth = TessavoxFramedChannel::decode<AuthPayload>(channel.receiveFrame().payload);
    const bool ok = verifyPINProof(nonce, code, auth.pinProofHex);
    channel.sendJSON(FrameType::authResult, AuthResultPayload{ok, std::nullopt});
    if (!ok) {
        std::fputs("wrong code\n", stderr);
        return 1;
    }
    const int record =
        recordPath ? ::open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    // The pairing frames were read whole by the channel; what it read ahead
    // of them is nothing, since the sender waits for authResult.
    const auto t0 = Clock::now();
    std::vector<char> buffer(1 << 20);
    std::size_t held = 0;
    std::size_t frames = 0;
    std::uint64_t skip = 0;  // payload bytes of the current frame still to come
    // Seen in an earlier read when its payload (the plug-in names) spans reads.
    bool complete = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
        if (n <= 0) {
            std::fputs("the sender closed before complete\n", stderr);
            return 1;
        }
        if (record >= 0) {
            writeAll(record, buffer.data() + held, static_cast<std::size_t>(n));
        }
        held += static_cast<std::size_t>(n);
        // Walk whole frames; a payload may be longer than what is held.
        std::size_t at = 0;
        for (;;) {
            if (skip > 0) {
                const std::size_t take = std::min<std::uint64_t>(skip, held - at);
                at += take;
                skip -= take;
                if (skip > 0) {
                    break;
                }
            }
            if (held - at < frameHeaderBytes) {
                break;
            }
            const auto* header = reinterpret_cast<const unsigned char*>(buffer.data() + at);
            const std::uint32_t type = bigEndian32(header);
            skip = bigEndian32(header + 4);
            at += frameHeaderBytes;
            ++frames;
            if (type == rawValue(FrameType::complete)) {
                complete = true;
            }
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
        if (complete && skip == 0) {
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (record >= 0) {
        ::close(record);
    }
    channel.sendJSON(FrameType::completeAck, CompleteAckPayload{true, {}, 0, {}});
    connection->discardUntilPeerCloses(Clock::now() + std::chrono::seconds(5));
    std::printf("%.4f %zu\n", seconds, frames);
    return 0;
}

// Reads until the peer closes: the sink for a plain tool's stream.
int discard(std::uint16_t port) {
    const int fd = acceptOne(port);
    std::vector<char> buffer(1 << 20);
    const auto t0 = Clock::now();
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    std::printf("%.4f %llu\n", std::chrono::duration<double>(Clock::now() - t0).count(),
                static_cast<unsigned long long>(total));
    return 0;
}

int replay(const std::string& host, std::uint16_t port, const std::string& code,
           const char* recordPath) {
    const int record = ::open(recordPath, O_RDONLY | O_CLOEXEC);
    if (record < 0) {
        throw std::runtime_error(std::string("cannot open ") + recordPath);
    }
    auto connection = std::make_shared<TCPConnection>(host, port, makeTCPParameters());
    TessavoxFramedChannel::startAndWaitReady(*connection, 15);
    TessavoxFramedChannel channel(connection);
    const auto hello = TessavoxFramedChannel::decode<HelloPayload>(channel.receiveFrame().payload);
    channel.sendJSON(FrameType::auth, AuthPayload{"Bench Mac", computePINProof(hello.nonceHex, code)});
    if (!TessavoxFramedChannel::decode<AuthResultPayload>(channel.receiveFrame().payload).ok) {
        std::fputs("wrong code\n", stderr);
        return 1;
    }
    const auto t0 = Clock::now();
    // The receiver's acknowledgements are read as they come, or it would
    // stall on a full socket.
    std::string verdict;
    std::thread reader([&] {
        try {
            for (;;) {
                const Frame frame = channel.receiveFrame();
                if (frame.type == FrameType::completeAck || frame.type == FrameType::error ||
                    frame.type == FrameType::cancel) {
                    verdict = std::string(frameTypeName(frame.type)) + " " + frame.payload;
                    return;
                }
            }
        } catch (const std::exception& e) {
            verdict = e.what();
        }
    });
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(record, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const ssize_t sent = ::send(connection->fd(), buffer.data() + at,
                                        static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
            if (sent <= 0) {
                reader.join();
                std::fprintf(stderr, "the receiver stopped: %s\n", verdict.c_str());
                return 1;
            }
            at += sent;
        }
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(record);
    if (verdict.rfind("completeAck", 0) != 0) {
        std::fprintf(stderr, "the receiver ended with: %s\n", verdict.c_str());
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "sink" && (argc == 4 || argc == 5)) {
            return sink(static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3],
                        argc == 5 ? argv[4] : nullptr);
        }
        if (mode == "discard" && argc == 3) {
            return discard(static_cast<std::uint16_t>(std::stoi(argv[2])));
        }
        if (mode == "replay" && argc == 6) {
            return replay(argv[2], static_cast<std::uint16_t>(std::stoi(argv[3])), argv[4], argv[5]);
        }
        std::fputs("usage: stream_device sink PORT CODE [RECORD] | discard PORT | replay HOST PORT CODE RECORD\n",
                   stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stream_device: %s\n", e.what());
        return 1;
    }
}
