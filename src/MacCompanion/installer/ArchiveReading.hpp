#pragma once
// The libarchive reading loop shared by the zip, package and payload readers:
// an owning handle, entry names as UTF-8 whatever the process locale, and one
// policy for the reader's failures.
#include <locale.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "MacCompanion/installer/SafeArchiveWriter.hpp"

struct archive;
struct archive_entry;

namespace tessavox {

struct ArchiveReaderFree {
    void operator()(archive* reader) const noexcept;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

// libarchive converts names stored as UTF-8 (zip, xar) into the thread's
// locale and drops those it cannot convert; under the "C" locale that is every
// name outside ASCII. This switches the calling thread to a UTF-8 character
// type while it reads, and back afterwards.
class Utf8EntryNames {
  public:
    Utf8EntryNames();
    ~Utf8EntryNames();
    Utf8EntryNames(const Utf8EntryNames&) = delete;
    Utf8EntryNames& operator=(const Utf8EntryNames&) = delete;

  private:
    locale_t utf8_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// libarchive may hand out empty data blocks; a reader that keeps doing so
// without moving on (seen with a damaged xar) is broken, not slow.
inline constexpr int kMaxEmptyDataBlocks = 64;

// The next data block of the current entry, read in order from `position`
// (advanced past it): its size, 0 at the end, or -1 when the reader fails,
// skips (archive members are never sparse) or only hands out empty blocks.
ssize_t nextContiguousDataBlock(archive* reader, std::uint64_t& position,
                                const void** block) noexcept;

enum class HeaderResult { entry, end, fatal };

// The next entry worth extracting. Entries whose header the reader refuses are
// passed over; a reader that keeps refusing, or fails for good, ends with fatal.
HeaderResult nextEntry(archive* reader, archive_entry** entry);

enum class EntriesResult {
    complete,
    entriesLost,  // read to the end, but entries whose data was damaged are left out
    damaged,      // the reader or the disk gave up early
};

// Writes every entry of `reader` with `writer`. Damaged entries are left out
// and the rest goes on.
EntriesResult extractEntries(archive* reader, SafeArchiveWriter& writer);

}  // namespace tessavox
