#pragma once
// One folder's entries and their attributes in as few system calls as the
// system allows: the names and kinds come from the listing itself, and the
// attributes of many names are asked for in one batch where the system offers
// one, instead of one status call per file. Library folders hold tens of
// thousands of small presets, and per-file calls are what walks spend on them.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessavox::folders {

enum class EntryKind : std::uint8_t { unknown, directory, regular, link, other };

struct FolderEntry {
    std::string name;
    // From the listing; unknown where the file system does not say.
    EntryKind kind = EntryKind::unknown;
};

// The entries of the folder open at `dirFd` ("." and ".." left out), in the
// order the system lists them, appended to `out`. The descriptor stays open
// and is read from its current position. false when the folder cannot be read
// (what was read so far stays in `out`).
bool readFolder(int dirFd, std::vector<FolderEntry>& out);

// The attributes of an entry itself (a link is not followed).
struct EntryAttributes {
    bool read = false;  // false: no attributes could be read (the rest is zero)
    mode_t mode = 0;
    std::uint64_t size = 0;  // negative sizes read as 0
    timespec mtime{};
};

// The attributes of each of `names` in the folder open at `dirFd`, in the same
// order: `out` is resized to `names.size()`. Many names go to the system in one
// batch where it offers one; otherwise, or when the batch fails, one call each.
// Thread-safe.
void readAttributes(int dirFd, const std::vector<const char*>& names,
                    std::vector<EntryAttributes>& out);

// A name in the folder open at `dirFd`.
struct NameAt {
    int dirFd;
    const char* name;
};

// The same for names in several folders at once (a walk batches the files of
// many small folders into one request).
void readAttributes(const std::vector<NameAt>& names, std::vector<EntryAttributes>& out);

// The same, one status call per name: the reference that readAttributes must
// match, and its fallback.
void readAttributesOneByOne(int dirFd, const std::vector<const char*>& names,
                            std::vector<EntryAttributes>& out);
void readAttributesOneByOne(const NameAt* names, std::size_t count, EntryAttributes* out);

// The kind an entry's mode gives.
EntryKind kindOf(mode_t mode);
// The kind a listing's d_type names (unknown where the file system gives none).
EntryKind kindOfDirent(unsigned char type);

}  // namespace tessavox::folders
