/*
 * Plays the sending side of a transfer against a receiver on the loopback address, one scripted
 * step at a time. The constructor connects and reads the hello, whose nonce auth() needs for its
 * proof. A typical run then goes through auth(), plan(), entry() per item, complete() and
 * finalFrame(), but nothing here enforces that order, so a test can skip or repeat steps. The free
 * functions at the end build the start payloads that entry() sends.
 */
#include "receiver/ScriptedMac.hpp"

#include <algorithm>

#include "SharedTransfer/Pairing.hpp"

namespace tessavox::peers {

ScriptedMac::ScriptedMac(std::uint16_t port)
    : connection_(std::make_shared<TCPConnection>("127.0.0.1", port, TP::makeTCPParameters())) {
    TessavoxFramedChannel::startAndWaitReady(*connection_, 15);
    channel_ = std::make_unique<TessavoxFramedChannel>(connection_);
    // The hello has to be consumed here, or auth() would have no nonce and would read this frame
    // as its reply.
    const Frame frame = channel_->receiveFrame();
    hello_ = TessavoxFramedChannel::decode<TP::HelloPayload>(frame.payload);
}

TP::AuthResultPayload ScriptedMac::auth(const std::string& code) {
    sendJSON(TP::FrameType::auth,
             TP::AuthPayload{"Test Mac", TP::computePINProof(hello_.nonceHex, code)});
    // Takes exactly the next frame, without skipping progress acks as finalFrame() does, so any
    // other type throws.
    const Frame frame = channel_->receiveFrame();
    if (frame.type != TP::FrameType::authResult) {
        throw std::runtime_error("Expected authResult.");
    }
    return TessavoxFramedChannel::decode<TP::AuthResultPayload>(frame.payload);
}

void ScriptedMac::plan(const std::vector<std::string>& bundleNames, std::int64_t totalFiles,
                       std::uint64_t totalBytes) {
    TP::TransferPlanPayload plan;
    plan.transferID = "8F4B6C2E-0D1A-4E59-9B7C-3A2F1E0D9C8B";
    plan.pluginBundleNames = bundleNames;
    plan.displayNames = bundleNames;
    plan.totalFiles = totalFiles;
    plan.totalBytes = totalBytes;
    sendJSON(TP::FrameType::plan, plan);
}

void ScriptedMac::entry(const TP::FileStartPayload& start, std::string_view content) {
    sendJSON(TP::FrameType::fileStart, start);
    // Content of two and a half chunks goes out as three fileChunk frames, the last half full.
    // Empty content sends none, so fileStart is followed directly by fileEnd. The length is not
    // compared with start.size.
    while (!content.empty()) {
        const std::size_t size = std::min(content.size(), TP::chunkByteSize);
        send(TP::FrameType::fileChunk, content.substr(0, size));
        content.remove_prefix(size);
    }
    send(TP::FrameType::fileEnd);
}

void ScriptedMac::send(TP::FrameType type, std::string_view payload) {
    try {
        channel_->sendFrame(type, payload);
    } catch (const std::exception&) {
        // The receiver ended the connection; its answer is what the test checks.
    }
}

void ScriptedMac::complete(const std::vector<std::string>& bundleNames,
                           std::int64_t totalFilesSent) {
    sendJSON(TP::FrameType::complete,
             TP::CompletePayload{bundleNames, totalFilesSent, std::nullopt});
}

// Blocks until a frame other than progressAck arrives; nullopt means receiving threw first.
std::optional<Frame> ScriptedMac::finalFrame() {
    for (;;) {
        Frame frame;
        try {
            frame = channel_->receiveFrame();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (frame.type != TP::FrameType::progressAck) {
            return frame;
        }
        // Acks accumulate across calls. Decoding sits outside the try, so a malformed ack throws
        // to the caller instead of becoming nullopt.
        progressAcks.push_back(
            TessavoxFramedChannel::decode<TP::ProgressAckPayload>(frame.payload));
    }
}

TP::FileStartPayload folderEntry(TP::TransferRoot root, std::string path) {
    TP::FileStartPayload start;
    start.root = root;
    start.relativePath = std::move(path);
    start.isDirectory = true;
    return start;
}

TP::FileStartPayload fileEntry(TP::TransferRoot root, std::string path, std::uint64_t size,
                               std::optional<double> mtime) {
    TP::FileStartPayload start;
    start.root = root;
    start.relativePath = std::move(path);
    // The declared size is independent of the content later given to entry().
    start.size = size;
    start.mtime = mtime;
    return start;
}

TP::FileStartPayload linkEntry(TP::TransferRoot root, std::string path, std::string target) {
    TP::FileStartPayload start;
    start.root = root;
    start.relativePath = std::move(path);
    start.isSymlink = true;
    start.symlinkTarget = std::move(target);
    return start;
}

}  // namespace tessavox::peers
