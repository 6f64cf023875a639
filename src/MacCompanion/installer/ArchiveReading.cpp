#include "MacCompanion/installer/ArchiveReading.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace tessavox {

namespace {

// libarchive moves on after a refused header; this only stops a reader that
// would refuse forever without making progress.
constexpr int kMaxConsecutiveRefusals = 1000;

}  // namespace

void ArchiveReaderFree::operator()(archive* reader) const noexcept {
    archive_read_free(reader);
}

Utf8EntryNames::Utf8EntryNames() {
    for (const char* name : {"C.UTF-8", "en_US.UTF-8", "UTF-8"}) {
        utf8_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (utf8_ != static_cast<locale_t>(nullptr)) {
            previous_ = ::uselocale(utf8_);
            return;
        }
    }
}

Utf8EntryNames::~Utf8EntryNames() {
    if (utf8_ != static_cast<locale_t>(nullptr)) {
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
}

HeaderResult nextEntry(archive* reader, archive_entry** entry) {
    for (int refusals = 0; refusals < kMaxConsecutiveRefusals; ++refusals) {
        const int status = archive_read_next_header(reader, entry);
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
            return HeaderResult::entry;
        }
        if (status == ARCHIVE_EOF) {
            return HeaderResult::end;
        }
        if (status == ARCHIVE_FATAL) {
            return HeaderResult::fatal;
        }
    }
    return HeaderResult::fatal;
}

EntriesResult extractEntries(archive* reader, SafeArchiveWriter& writer) {
    archive_entry* entry = nullptr;
    bool lost = false;
    for (;;) {
        switch (nextEntry(reader, &entry)) {
            case HeaderResult::end:
                return lost ? EntriesResult::entriesLost : EntriesResult::complete;
            case HeaderResult::fatal:
                return EntriesResult::damaged;
            case HeaderResult::entry:
                break;
        }
        switch (writer.write(reader, entry)) {
            case SafeArchiveWriter::Outcome::fatal:
                return EntriesResult::damaged;
            case SafeArchiveWriter::Outcome::damaged:
                lost = true;
                break;
            case SafeArchiveWriter::Outcome::written:
            case SafeArchiveWriter::Outcome::skipped:
                break;
        }
    }
}

ssize_t nextContiguousDataBlock(archive* reader, std::uint64_t& position,
                                const void** block) noexcept {
    for (int emptyBlocks = 0; emptyBlocks <= kMaxEmptyDataBlocks; ++emptyBlocks) {
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return 0;
        }
        // A warning is a checksum mismatch: the bytes cannot be trusted.
        // Archive members are never sparse, so a jump is damage too.
        if (status != ARCHIVE_OK || offset < 0 || static_cast<std::uint64_t>(offset) != position) {
            return -1;
        }
        position += size;
        if (size > 0) {
            return static_cast<ssize_t>(size);
        }
    }
    return -1;
}

}  // namespace tessavox
