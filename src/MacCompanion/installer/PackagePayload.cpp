#include "MacCompanion/installer/PackagePayload.hpp"

#include <archive.h>

#include <optional>

#include "MacCompanion/installer/ArchiveReading.hpp"
#include "MacCompanion/installer/PbzxStream.hpp"

namespace tessavox {

namespace {

ssize_t readCursor(archive* /*reader*/, void* client, const void** block) noexcept {
    auto& cursor = *static_cast<ByteCursor*>(client);
    const unsigned char* bytes = nullptr;
    const std::size_t n = cursor.peek(&bytes);
    if (n == 0) {
        return cursor.failed() ? -1 : 0;
    }
    cursor.consume(n);
    *block = bytes;
    return static_cast<ssize_t>(n);
}

ssize_t readPbzx(archive* /*reader*/, void* client, const void** block) noexcept {
    return static_cast<PbzxStream*>(client)->next(block);
}

}  // namespace

PayloadResult expandPayload(ByteSource& source, SafeArchiveWriter& into) {
    ByteCursor cursor(source);
    const unsigned char* first = nullptr;
    if (cursor.peek(&first) == 0) {
        return cursor.failed() ? PayloadResult::unreadable : PayloadResult::expanded;
    }
    std::optional<PbzxStream> pbzx;
    if (cursor.startsWith("pbzx")) {
        pbzx.emplace(cursor);
    }
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return PayloadResult::unreadable;
    }
    // Only cpio and the compressions packaging tools use: nothing else may
    // be taken for a payload.
    archive_read_support_format_cpio(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_xz(reader.get());
    const int opened =
        pbzx ? archive_read_open(reader.get(), &*pbzx, nullptr, &readPbzx, nullptr)
             : archive_read_open(reader.get(), &cursor, nullptr, &readCursor, nullptr);
    if (opened != ARCHIVE_OK) {
        return PayloadResult::unreadable;
    }
    const EntriesResult result = extractEntries(reader.get(), into);
    return result == EntriesResult::complete && !(pbzx && pbzx->failed())
               ? PayloadResult::expanded
               : PayloadResult::unreadable;
}

}  // namespace tessavox
