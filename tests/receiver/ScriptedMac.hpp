#pragma once
// The Mac end of a direct send, scripted frame by frame, so tests can play a
// well-behaved or a hostile sender against the reference receiver over real
// TCP on 127.0.0.1. Sends never throw: a receiver that has already ended the
// connection is exactly what several tests provoke.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/Payloads.hpp"

namespace tessavox::peers {

namespace TP = TessavoxTransferProtocol;

inline constexpr std::uint64_t kScriptedPlanBytes = 16ULL * 1024 * 1024;

class ScriptedMac {
  public:
    // Connects and reads the receiver's hello.
    explicit ScriptedMac(std::uint16_t port);

    [[nodiscard]] const TP::HelloPayload& hello() const { return hello_; }
    // Sends auth for `code` and returns the decoded authResult.
    TP::AuthResultPayload auth(const std::string& code);
    // Declares `totalBytes`; by default more than any script here sends.
    void plan(const std::vector<std::string>& bundleNames, std::int64_t totalFiles,
              std::uint64_t totalBytes = kScriptedPlanBytes);
    // fileStart, the content in chunks of chunkByteSize, fileEnd.
    void entry(const TP::FileStartPayload& start, std::string_view content = {});
    void send(TP::FrameType type, std::string_view payload = {});
    template <typename Payload>
    void sendJSON(TP::FrameType type, const Payload& value) {
        send(type, TP::encodePayload(value));
    }
    void complete(const std::vector<std::string>& bundleNames, std::int64_t totalFilesSent);
    // The receiver's last word: completeAck or error, skipping progressAck
    // frames (counted); nothing when the receiver closed the connection.
    std::optional<Frame> finalFrame();
    void close() { channel_->close(); }

    std::vector<TP::ProgressAckPayload> progressAcks;

  private:
    std::shared_ptr<TCPConnection> connection_;
    std::unique_ptr<TessavoxFramedChannel> channel_;
    TP::HelloPayload hello_;
};

TP::FileStartPayload folderEntry(TP::TransferRoot root, std::string path);
TP::FileStartPayload fileEntry(TP::TransferRoot root, std::string path, std::uint64_t size,
                               std::optional<double> mtime = std::nullopt);
TP::FileStartPayload linkEntry(TP::TransferRoot root, std::string path, std::string target);

}  // namespace tessavox::peers
