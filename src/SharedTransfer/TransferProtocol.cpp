#include "SharedTransfer/TransferProtocol.hpp"

namespace tessavox::TessavoxTransferProtocol {

std::optional<FrameType> frameTypeFromRawValue(std::uint32_t raw) {
    if (raw >= rawValue(FrameType::hello) && raw <= rawValue(FrameType::error)) {
        return static_cast<FrameType>(raw);
    }
    return std::nullopt;
}

std::string_view frameTypeName(FrameType t) {
    switch (t) {
        case FrameType::hello: return "hello";
        case FrameType::auth: return "auth";
        case FrameType::authResult: return "authResult";
        case FrameType::plan: return "plan";
        case FrameType::fileStart: return "fileStart";
        case FrameType::fileChunk: return "fileChunk";
        case FrameType::fileEnd: return "fileEnd";
        case FrameType::progressAck: return "progressAck";
        case FrameType::complete: return "complete";
        case FrameType::completeAck: return "completeAck";
        case FrameType::cancel: return "cancel";
        case FrameType::error: return "error";
    }
    return "unknown";
}

std::string_view rawValue(TransferRoot r) { return r == TransferRoot::plugins ? "plugins" : "library"; }

std::optional<TransferRoot> transferRootFromRawValue(std::string_view raw) {
    if (raw == "plugins") {
        return TransferRoot::plugins;
    }
    if (raw == "library") {
        return TransferRoot::library;
    }
    return std::nullopt;
}

}  // namespace tessavox::TessavoxTransferProtocol
