// Minimal sender for bench/transfer_bench.sh: sends every file below DIR to a
// receiver at HOST:PORT under the library root, with the frames and pairing of
// a direct send, and prints "FILES BYTES SECONDS".
//   transfer_sender HOST PORT CODE DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/Pairing.hpp"

namespace fs = std::filesystem;
using namespace tessavox;
using namespace tessavox::TessavoxTransferProtocol;

// Returns 2 on a wrong argument count, 1 when the run fails or the receiver refuses or stops it,
// and 0 once the receiver has acknowledged the whole transfer.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: transfer_sender HOST PORT CODE DIR\n", stderr);
        return 2;
    }
    try {
        const fs::path dir = argv[4];
        // The tree is walked in full before connecting: the plan frame needs both totals ahead of
        // the first file, and the walk stays out of the measured time.
        std::vector<std::pair<fs::path, FileStartPayload>> entries;
        std::uint64_t totalBytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            FileStartPayload start;
            start.root = TransferRoot::library;
            // Paths are made relative to DIR and put under one folder: with DIR /tmp/a, the file
            // /tmp/a/x/y.bin is sent as Bench/x/y.bin.
            start.relativePath = "Bench/" + e.path().lexically_relative(dir).string();
            start.isDirectory = e.is_directory();
            start.size = start.isDirectory ? 0 : e.file_size();
            totalBytes += start.size;
            entries.emplace_back(e.path(), std::move(start));
        }

        // A port that is not a number makes std::stoi throw, which ends in the catch below with
        // exit code 1.
        auto connection = std::make_shared<TCPConnection>(argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])),
                                                          makeTCPParameters());
        TessavoxFramedChannel::startAndWaitReady(*connection, 15);
        TessavoxFramedChannel channel(connection);
        // The clock starts once the connection is ready, so the seconds cover pairing, plan, files
        // and the final acknowledgement, but not connecting.
        const auto t0 = std::chrono::steady_clock::now();

        // The receiver speaks first: its hello carries the nonce that the proof is computed from,
        // so auth cannot be sent before this frame is read.
        const Frame hello = channel.receiveFrame();
        const auto greeting = TessavoxFramedChannel::decode<HelloPayload>(hello.payload);
        channel.sendJSON(FrameType::auth, AuthPayload{"Bench Mac", computePINProof(greeting.nonceHex, argv[3])});
        const auto result = TessavoxFramedChannel::decode<AuthResultPayload>(channel.receiveFrame().payload);
        if (!result.ok) {
            std::fputs("wrong code\n", stderr);
            return 1;
        }
        TransferPlanPayload plan;
        plan.transferID = "00000000-0000-4000-8000-000000000000";
        // Directories count here too, since each entry gets its own fileStart and fileEnd; the
        // complete frame repeats this number.
        plan.totalFiles = static_cast<std::int64_t>(entries.size());
        plan.totalBytes = totalBytes;
        channel.sendJSON(FrameType::plan, plan);

        std::vector<char> buffer(chunkByteSize);
        for (const auto& [path, start] : entries) {
            channel.sendJSON(FrameType::fileStart, start);
            // Directories and empty files have no content to send, so their fileStart is followed
            // directly by fileEnd.
            if (!start.isDirectory && start.size > 0) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    throw std::runtime_error("cannot open " + path.string());
                }
                for (;;) {
                    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                    if (n <= 0) {
                        break;
                    }
                    channel.sendFrame(FrameType::fileChunk,
                                      std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                }
                ::close(fd);
            }
            channel.sendFrame(FrameType::fileEnd, {});
        }
        channel.sendJSON(FrameType::complete, CompletePayload{{}, plan.totalFiles, std::nullopt});
        // Frames of other types are read and dropped until the acknowledgement, which stops the
        // clock only after the receiver has answered.
        for (;;) {
            const Frame f = channel.receiveFrame();
            if (f.type == FrameType::completeAck) {
                break;
            }
            if (f.type == FrameType::error || f.type == FrameType::cancel) {
                std::fprintf(stderr, "receiver stopped: %s\n", f.payload.c_str());
                return 1;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%zu %llu %.4f\n", entries.size(), static_cast<unsigned long long>(totalBytes), seconds);
        channel.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_sender: %s\n", e.what());
        return 1;
    }
    return 0;
}
