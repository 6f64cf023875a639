#pragma once
// The wire vocabulary shared with the device app: constants, frame types and
// destination roots. Frame layout (every integer unsigned, big-endian):
//   offset 0, 4 bytes: type (FrameType raw value, 1 to 12)
//   offset 4, 4 bytes: payload length (0 to maxFramePayloadBytes)
//   offset 8:          payload (UTF-8 JSON, raw file bytes for fileChunk)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessavox::TessavoxTransferProtocol {

inline constexpr std::int64_t protocolVersion = 1;
inline constexpr std::string_view bonjourServiceType = "_tessavox._tcp";
inline constexpr std::string_view packageExtension = "tessavox";
// Largest file-chunk payload a sender produces.
inline constexpr std::size_t chunkByteSize = 262'144;
// Largest payload a receiver accepts; a length equal to it is accepted.
inline constexpr std::uint32_t maxFramePayloadBytes = 16'777'216;
inline constexpr std::size_t frameHeaderBytes = 8;

enum class FrameType : std::uint32_t {
    hello = 1,
    auth = 2,
    authResult = 3,
    plan = 4,
    fileStart = 5,
    fileChunk = 6,
    fileEnd = 7,
    progressAck = 8,
    complete = 9,
    completeAck = 10,
    cancel = 11,
    error = 12,
};

std::optional<FrameType> frameTypeFromRawValue(std::uint32_t raw);
constexpr std::uint32_t rawValue(FrameType t) { return static_cast<std::uint32_t>(t); }
// "hello", "fileChunk", … for messages and logs.
std::string_view frameTypeName(FrameType t);

enum class TransferRoot { plugins, library };

std::string_view rawValue(TransferRoot r);
// Exactly "plugins" or "library" (case-sensitive).
std::optional<TransferRoot> transferRootFromRawValue(std::string_view raw);

}  // namespace tessavox::TessavoxTransferProtocol
