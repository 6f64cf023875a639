// Payloads arrive from any peer on the network and manifests from any file a
// user opens: each decoder must either give a value that survives encoding
// and decoding again unchanged, or throw PayloadDecodeError. The first byte
// picks the decoder, the rest is the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/Payloads.hpp"

namespace {

namespace proto = tessavox::TessavoxTransferProtocol;

template <typename Payload>
void roundTrip(std::string_view bytes) {
    Payload decoded;
    try {
        decoded = proto::decodePayload<Payload>(bytes);
    } catch (const proto::PayloadDecodeError&) {
        return;
    }
    // A value the decoder accepted must encode and decode back to itself; a
    // throw here escapes and the fuzzer reports it.
    if (proto::decodePayload<Payload>(proto::encodePayload(decoded)) != decoded) {
        std::abort();
    }
}

void manifestRoundTrip(std::string_view bytes) {
    proto::PackageManifest decoded;
    try {
        decoded = proto::PackageManifest::decode(bytes);
    } catch (const proto::PayloadDecodeError&) {
        return;
    }
    if (proto::PackageManifest::decode(decoded.encoded()) != decoded) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 10) {
        case 0:
            roundTrip<proto::HelloPayload>(bytes);
            break;
        case 1:
            roundTrip<proto::AuthPayload>(bytes);
            break;
        case 2:
            roundTrip<proto::AuthResultPayload>(bytes);
            break;
        case 3:
            roundTrip<proto::TransferPlanPayload>(bytes);
            break;
        case 4:
            roundTrip<proto::FileStartPayload>(bytes);
            break;
        case 5:
            roundTrip<proto::ProgressAckPayload>(bytes);
            break;
        case 6:
            roundTrip<proto::CompletePayload>(bytes);
            break;
        case 7:
            roundTrip<proto::CompleteAckPayload>(bytes);
            break;
        case 8:
            roundTrip<proto::ErrorPayload>(bytes);
            break;
        default:
            manifestRoundTrip(bytes);
            break;
    }
    return 0;
}
