#pragma once
// A regular file being received: its bytes go to a file without a name (where
// the system offers O_TMPFILE) or under a temporary name beside the final
// one, and only commit() gives it the real name. Destroying it uncommitted
// removes it, so a cancelled or broken transfer never leaves a half-written
// file under a real name.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "receiver/UniqueFd.hpp"

namespace tessavox {

class PartialFile {
  public:
    // Takes ownership of `fd`, open for writing on `tempName` inside `folder`;
    // an empty `tempName` means `fd` is an unnamed O_TMPFILE in `folder`.
    PartialFile(std::shared_ptr<const UniqueFd> folder, std::string tempName, std::string finalName,
                UniqueFd fd);
    // `fd` was created (O_EXCL) under `finalName` itself: commit only closes
    // it, and destroying it uncommitted removes that name.
    static PartialFile createdUnderFinalName(std::shared_ptr<const UniqueFd> folder,
                                             const std::string& finalName, UniqueFd fd);
    ~PartialFile();
    PartialFile(PartialFile&&) noexcept = default;
    PartialFile& operator=(PartialFile&&) = delete;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Appends all of `bytes`; throws std::system_error on a write failure.
    void write(std::string_view bytes);
    // Sets the modification time, gives the file its final name (replacing a
    // file or link there, never following one) and closes it.
    // Throws std::system_error; the temporary file is then still removed.
    void commit(std::optional<double> mtime);

  private:
    void commitUnnamed(std::optional<double> mtime);

    std::shared_ptr<const UniqueFd> folder_;
    std::string tempName_;
    std::string finalName_;
    UniqueFd fd_;
    bool committed_ = false;
    bool underFinalName_ = false;
};

// Sets the modification time of `name` in `folderFd` without following a
// link there; out-of-range times are left alone. Best effort: a file system
// that keeps no times loses nothing else.
void setModificationTime(int folderFd, const std::string& name, std::optional<double> mtime);
// The same for an open file.
void setModificationTime(int fd, std::optional<double> mtime);

// An unnamed file open for writing in `folderFd`, or an invalid fd where the
// system or file system cannot make one (the caller then uses a temporary name).
UniqueFd openUnnamedFile(int folderFd);

}  // namespace tessavox
