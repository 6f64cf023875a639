#pragma once
// Writes the entries of a libarchive reader below one folder, and never
// anywhere else. Every path is walked one component at a time with
// openat(O_DIRECTORY | O_NOFOLLOW) from the folder's descriptor, so no link,
// whoever made it, is followed on the way; a link at the final name is
// replaced, never written through. Symbolic links are only created when
// their target stays inside the folder, hard links only to regular files
// already there; device nodes, FIFOs and sockets are never made, set-id and
// sticky bits never set. Each object created is charged to the budget, and
// the bytes as they are written. One thread at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/installer/EntryPath.hpp"

struct archive;
struct archive_entry;

namespace tessavox {

class ExtractionBudget;

class SafeArchiveWriter {
  public:
    enum class Outcome {
        written,
        skipped,  // unsafe or unwritable entry; the archive goes on
        damaged,  // its data could not be read whole: the partial file is removed
        fatal,    // the reader cannot go on, or the disk refused a write
    };

    // A writer below the existing folder `root`; nothing when it cannot be opened.
    static std::optional<SafeArchiveWriter> open(const std::filesystem::path& root,
                                                 ExtractionBudget& budget);

    // Writes the entry `reader` has just returned, with its data. Throws the
    // budget's UnpackError(4).
    Outcome write(archive* reader, archive_entry* entry);

    // A writer for the folder at `components` (made when missing, charged as
    // one entry); nothing when the path is blocked.
    std::optional<SafeArchiveWriter> subfolder(const EntryComponents& components);

  private:
    class Descriptor {
      public:
        Descriptor() = default;
        explicit Descriptor(int fd) : fd_(fd) {}
        ~Descriptor() { reset(); }
        Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        Descriptor& operator=(Descriptor&& other) noexcept;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        [[nodiscard]] int get() const { return fd_; }
        [[nodiscard]] bool valid() const { return fd_ >= 0; }
        void reset();

      private:
        int fd_ = -1;
    };

    SafeArchiveWriter(Descriptor root, ExtractionBudget& budget)
        : root_(std::move(root)), budget_(&budget) {}

    // The folder holding the last component, made as needed; -1 when blocked.
    int parentFolder(const EntryComponents& components);
    // The existing folder at `names` (no link on the way), or an invalid one.
    Descriptor existingFolder(const std::vector<std::string_view>& names) const;
    bool linkStaysInside(const EntryComponents& components, std::string_view target) const;

    Outcome writeFile(archive* reader, archive_entry* entry, const EntryComponents& components);
    Outcome writeFolder(archive_entry* entry, const EntryComponents& components);
    Outcome writeSymbolicLink(archive_entry* entry, const EntryComponents& components);
    Outcome writeHardLink(archive* reader, archive_entry* entry, const EntryComponents& components,
                          std::string_view target);
    Outcome copyData(archive* reader, int fd);
    // The entry's data into the new file `fd` (`name` in `parent`), then its
    // time; the file is removed again when the data cannot be had whole.
    Outcome fillAndStamp(archive* reader, archive_entry* entry, int fd, int parent, const std::string& name);

    Descriptor root_;
    ExtractionBudget* budget_;
    // Entries arrive folder by folder: the last parent is reused instead of
    // walking again. The descriptor pins the folder itself.
    std::vector<std::string> cachedPath_;
    Descriptor cachedParent_;
};

}  // namespace tessavox
