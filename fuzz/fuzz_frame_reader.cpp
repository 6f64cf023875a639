// Frames come from whatever answers on the network: the reader must take any
// byte stream, and end it with a channel error or a socket error only. A plain
// re-parse of the same bytes says what each frame and the final error must be.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "SharedTransfer/FramedChannel.hpp"

namespace {

using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;

// Small enough to sit in a socket pair's buffer, so one thread can write all
// of it before reading.
constexpr std::size_t kMaxInput = 64 * 1024;

std::uint32_t bigEndian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (const char c : bytes.substr(0, 4)) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        return 0;
    }
    const int bufferBytes = 1 << 20;
    (void)::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    for (std::string_view left = input; !left.empty();) {
        const ssize_t n = ::write(ends[0], left.data(), left.size());
        check(n > 0);
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(ends[0]);

    TessavoxFramedChannel channel(TCPConnection::adoptConnected(ends[1], makeTCPParameters()));
    std::string_view rest = input;
    for (;;) {
        // What the next read must give, from the bytes alone.
        std::string expectedError = "Connection closed.";
        std::string_view expectedPayload;
        std::uint32_t type = 0;
        if (rest.size() >= frameHeaderBytes) {
            type = bigEndian32(rest);
            const std::uint32_t length = bigEndian32(rest.substr(4));
            if (!frameTypeFromRawValue(type)) {
                expectedError = "Unknown transfer frame type " + std::to_string(type) + ".";
            } else if (length > maxFramePayloadBytes) {
                expectedError = "Transfer frame exceeds maximum size.";
            } else if (rest.size() - frameHeaderBytes >= length) {
                expectedError.clear();
                expectedPayload = rest.substr(frameHeaderBytes, length);
            }
        }
        try {
            const Frame frame = channel.receiveFrame();
            check(expectedError.empty());
            check(rawValue(frame.type) == type);
            check(frame.payload == expectedPayload);
            rest.remove_prefix(frameHeaderBytes + expectedPayload.size());
        } catch (const TessavoxChannelError& error) {
            check(error.what() == expectedError);
            return 0;
        } catch (const std::system_error&) {
            return 0;
        }
    }
}
