#include "MacCompanion/installer/PackagePayload.hpp"

#include <archive.h>

#include <optional>

#include "MacCompanion/installer/ArchiveReading.hpp"
#include "MacCompanion/installer/CpioFraming.hpp"
#include "MacCompanion/installer/DecompressedStream.hpp"
#include "MacCompanion/installer/PbzxStream.hpp"

namespace tessavox {

namespace {

ssize_t readFramed(archive* /*reader*/, void* client, const void** block) noexcept {
    return static_cast<CpioFraming*>(client)->next(block);
}

}  // namespace

// The bytes pass through four stages, each pulling from the one before as
// the cpio reader asks: the package's entry data, the pbzx framing when the
// payload starts with it, decompression, and the cpio record check.
PayloadResult expandPayload(ByteSource& source, SafeArchiveWriter& into) {
    ByteCursor packaged(source);
    const unsigned char* first = nullptr;
    if (packaged.peek(&first) == 0) {
        return packaged.failed() ? PayloadResult::unreadable : PayloadResult::expanded;
    }
    std::optional<PbzxStream> pbzx;
    if (packaged.startsWith("pbzx")) {
        pbzx.emplace(packaged);
    }
    DecompressedStream decompressed(pbzx ? static_cast<ByteSource&>(*pbzx) : packaged);
    if (!decompressed.open()) {
        return PayloadResult::unreadable;
    }
    ByteCursor plain(decompressed);
    CpioFraming framed(plain);
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return PayloadResult::unreadable;
    }
    archive_read_support_format_cpio(reader.get());
    if (archive_read_open(reader.get(), &framed, nullptr, &readFramed, nullptr) != ARCHIVE_OK) {
        return PayloadResult::unreadable;
    }
    const EntriesResult result = extractEntries(reader.get(), into);
    const bool broken = (pbzx && pbzx->failed()) || framed.failed();
    // A member with a bad checksum costs only itself, as in pkgutil's expansion.
    return result != EntriesResult::damaged && !broken ? PayloadResult::expanded
                                                       : PayloadResult::unreadable;
}

}  // namespace tessavox
