#pragma once
// Plug-in bundles arrive entry by entry, and a device lists every folder in
// its plug-ins tree as installed: a bundle cut off before its executable
// would look complete. So each bundle is received under a hidden name beside
// its final one and moved into place once its last entry is written (the
// next entry belongs elsewhere, or the transfer completes); a bundle still
// hidden when the transfer fails or is cancelled is removed with it.
#include <optional>
#include <set>
#include <string>

#include "receiver/SafeTreeWriter.hpp"
#include "receiver/TreePaths.hpp"

namespace tessavox {

class StagedBundles {
  public:
    // `plugins` is the tree the bundles are the top-level folders of; it must
    // outlive this object.
    explicit StagedBundles(SafeTreeWriter& plugins) : plugins_(plugins) {}
    // Removes a bundle that was never finished.
    ~StagedBundles();
    StagedBundles(const StagedBundles&) = delete;
    StagedBundles& operator=(const StagedBundles&) = delete;

    // Where to write the entry `path` (plain components below the plugins
    // root): inside the hidden copy of its bundle. An entry of another bundle
    // first finishes the one before. A lone top-level file, and an entry of a
    // bundle already moved into place by this transfer, keep their path.
    // Throws std::system_error (the bundle before could not be moved, or no
    // hidden folder could be made).
    PathComponents place(const PathComponents& path, bool isFolder);
    // Moves the bundle being received, if any, into place; on failure it is
    // removed and std::system_error thrown.
    void finish();
    // The bundle being received, for messages.
    [[nodiscard]] const std::optional<std::string>& currentBundle() const { return finalName_; }

  private:
    SafeTreeWriter& plugins_;
    std::optional<std::string> finalName_;
    std::string hiddenName_;
    std::set<std::string> placed_;
};

}  // namespace tessavox
