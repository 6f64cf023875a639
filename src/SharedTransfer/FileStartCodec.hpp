#pragma once
// The fileStart payload goes out and comes in once per file: for a run of
// small files the general JSON encoder and parser cost more than the file's
// own bytes. Plain payloads (printable ASCII paths, ordinary values) take a
// direct path here; anything else goes through the general ones, with the
// same result and the same errors.
#include <string>
#include <string_view>

#include "SharedTransfer/Payloads.hpp"

namespace tessavox::TessavoxTransferProtocol {

// The same JSON object as encodePayload(p), keys in the same order.
std::string encodeFileStart(const FileStartPayload& p);
// As decodePayload<FileStartPayload>(bytes), errors included.
FileStartPayload decodeFileStart(std::string_view bytes);

}  // namespace tessavox::TessavoxTransferProtocol
