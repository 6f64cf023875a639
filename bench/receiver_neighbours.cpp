// Load for bench/receiver_neighbours_bench.sh: opens SILENT connections to a
// receiver at 127.0.0.1:PORT from the address FROM that never send a byte,
// then makes SENDS complete transfers in a row from 127.0.0.1 (pairing, one
// plug-in bundle with one file of BYTES, complete, completeAck), and prints
// "greeted=G median=S min=S max=S" with the seconds of one send.
//   receiver_neighbours PORT CODE SILENT SENDS [BYTES [FROM]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/Pairing.hpp"

using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;

namespace {

std::shared_ptr<TCPConnection> silentFrom(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
        return nullptr;
    }
    return TCPConnection::adoptConnected(fd, makeTCPParameters());
}

// One whole send; throws when the receiver does not complete it.
void sendOnce(std::uint16_t port, const std::string& code, const std::string& content) {
    auto connection = std::make_shared<TCPConnection>("127.0.0.1", port, makeTCPParameters());
    TessavoxFramedChannel::startAndWaitReady(*connection, 15);
    TessavoxFramedChannel channel(connection);
    const auto hello = TessavoxFramedChannel::decode<HelloPayload>(channel.receiveFrame().payload);
    channel.sendJSON(FrameType::auth, AuthPayload{"Bench Mac", computePINProof(hello.nonceHex, code)});
    if (!TessavoxFramedChannel::decode<AuthResultPayload>(channel.receiveFrame().payload).ok) {
        throw std::runtime_error("wrong code");
    }
    TransferPlanPayload plan;
    plan.transferID = "00000000-0000-4000-8000-000000000000";
    plan.pluginBundleNames = {"Bench.vst3"};
    plan.displayNames = {"Bench"};
    plan.totalFiles = 1;
    plan.totalBytes = content.size();
    channel.sendJSON(FrameType::plan, plan);
    FileStartPayload start;
    start.root = TransferRoot::plugins;
    start.relativePath = "Bench.vst3/Contents/data.bin";
    start.size = content.size();
    channel.sendJSON(FrameType::fileStart, start);
    for (std::size_t at = 0; at < content.size(); at += chunkByteSize) {
        channel.sendFrame(FrameType::fileChunk,
                          std::string_view(content).substr(at, chunkByteSize));
    }
    channel.sendFrame(FrameType::fileEnd, {});
    channel.sendJSON(FrameType::complete, CompletePayload{{"Bench.vst3"}, 1, std::nullopt});
    for (;;) {
        const Frame frame = channel.receiveFrame();
        if (frame.type == FrameType::completeAck) {
            break;
        }
        if (frame.type != FrameType::progressAck) {
            throw std::runtime_error("the receiver ended the transfer");
        }
    }
    channel.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        std::fputs("usage: receiver_neighbours PORT CODE SILENT SENDS [BYTES [FROM]]\n", stderr);
        return 2;
    }
    try {
        const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
        const std::string code = argv[2];
        const int silentCount = std::stoi(argv[3]);
        const int sends = std::stoi(argv[4]);
        const std::size_t bytes = argc > 5 ? std::stoul(argv[5]) : 1024 * 1024;
        const char* from = argc > 6 ? argv[6] : "127.0.0.2";

        std::vector<std::unique_ptr<TessavoxFramedChannel>> silent;
        int greeted = 0;
        for (int i = 0; i < silentCount; ++i) {
            auto connection = silentFrom(from, port);
            if (!connection) {
                std::fprintf(stderr, "cannot connect from %s\n", from);
                return 1;
            }
            silent.push_back(std::make_unique<TessavoxFramedChannel>(connection));
            try {
                greeted += silent.back()->receiveFrame(std::chrono::steady_clock::now() +
                                                       std::chrono::seconds(5))
                                       .type == FrameType::hello;
            } catch (const std::exception&) {
                // closed at once: beyond the bound
            }
        }

        std::string content(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i) {
            content[i] = static_cast<char>((i * 2654435761U) >> 13);
        }
        std::vector<double> seconds;
        for (int i = 0; i < sends; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            sendOnce(port, code, content);
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(seconds.begin(), seconds.end());
        if (seconds.empty()) {
            seconds.push_back(0);
        }
        std::printf("greeted=%d median=%.4f min=%.4f max=%.4f\n", greeted,
                    seconds[seconds.size() / 2], seconds.front(), seconds.back());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
