#pragma once
// Every file-system write of the receiver below one root folder. Paths are
// walked one component at a time with openat(O_DIRECTORY | O_NOFOLLOW) from
// the root's descriptor, so a symbolic link anywhere on the way is never
// followed, whoever made it; a link at the final name is replaced, never
// written through. Nothing gets an executable bit and no device node is made.
// Failures are std::system_error with the errno value; the caller decides
// whether they cost the entry or the transfer. One thread at a time.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/PartialFile.hpp"
#include "receiver/TreePaths.hpp"
#include "receiver/UniqueFd.hpp"

namespace tessavox {

class SafeTreeWriter {
  public:
    // Opens the root folder (which must exist); throws std::system_error.
    explicit SafeTreeWriter(const std::filesystem::path& root);

    [[nodiscard]] const std::filesystem::path& root() const { return rootPath_; }

    // `path` below: components of a path below the root, all plain names
    // (the caller refuses anything else before asking).

    // Creates the folder and any missing parents; an existing folder is fine,
    // a link in its place is replaced by the folder.
    void makeDirectory(const PathComponents& path);
    // Starts a regular file under a temporary name in its (created) folder.
    PartialFile beginFile(const PathComponents& path);
    // Starts a small file whose bytes are all at hand: created under its real
    // name when nothing is there (one step cheaper than beginFile; the name
    // is removed again unless committed), else exactly as beginFile.
    PartialFile beginWholeFile(const PathComponents& path);
    // Creates the link `path` -> `target` (replacing a file or link there).
    // The caller has checked that the target stays inside the root.
    void makeLink(const PathComponents& path, const std::string& target,
                  std::optional<double> mtime);
    // True when anything (file, folder, link) exists at `path`; creates the
    // parent folders on the way, as the entry is written when it is absent.
    bool exists(const PathComponents& path);
    // True when `name`, directly below the root, is a folder (not a link).
    [[nodiscard]] bool hasFolder(const std::string& name) const;

    // Folders directly below the root, for whole bundles:
    // A new empty folder under a fresh hidden temporary name; returns the name.
    std::string makeHiddenFolder();
    // Gives the folder `hiddenName` the name `finalName`. Whatever is there
    // (an older copy of the folder, a file, a link) is replaced and removed;
    // if the move fails it is put back. Throws std::system_error.
    void moveFolderIntoPlace(const std::string& hiddenName, const std::string& finalName);
    // Removes `name` and everything in it without following any link; false
    // when something could not be removed. Never throws.
    bool removeTree(const std::string& name) noexcept;

  private:
    // The folder holding the last component of `path`, created as needed.
    std::shared_ptr<const UniqueFd> openParent(const PathComponents& path);
    std::string freshTemporaryName();

    std::filesystem::path rootPath_;
    UniqueFd root_;
    // Entries usually arrive folder by folder; reusing the last parent saves
    // a walk per file. The descriptor pins the folder itself, so a later
    // rename of a component cannot redirect writes made through it.
    PathComponents cachedParentPath_;
    std::shared_ptr<const UniqueFd> cachedParent_;
    unsigned long long temporaryCounter_ = 0;
};

// The prefix of the names files are received under before their fileEnd.
inline constexpr std::string_view kPartialFilePrefix = ".tvx-partial-";

}  // namespace tessavox
