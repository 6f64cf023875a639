#pragma once
// The entries of a package planned straight from the source files, by the
// rules of copying every source into one folder: a file or a link replaces
// whatever was at its path (a folder with everything beneath it), a folder
// merges with a folder already there, and missing parent folders appear.
// Entries keep the order in which they were planned; a replaced entry moves
// to where it was planned again. Not thread-safe.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/package/PackageArchiveWriter.hpp"

namespace tessavox {

class PackagePlan {
  public:
    // Throws std::system_error (EEXIST) when a file or link is in the way of
    // the folder or one of its parents, as creating the folder would.
    void addFolder(const std::string& name, std::size_t part);
    // Replaces whatever is at the entry's name; adds its missing parents.
    void add(PackageArchiveEntry entry, std::size_t part);
    // Removes the entry and everything beneath it; nothing when absent.
    void remove(const std::string& name);

    [[nodiscard]] std::vector<PackageArchiveEntry> entries() const;
    // The part that planned each entry of entries(), in the same order.
    [[nodiscard]] std::vector<std::size_t> parts() const;

    // entries() and parts() moved out rather than copied (a library of many
    // small presets has hundreds of thousands); the plan is empty afterwards.
    struct Taken {
        std::vector<PackageArchiveEntry> entries;
        std::vector<std::size_t> parts;
    };
    Taken take();

  private:
    struct Planned {
        PackageArchiveEntry entry;
        std::size_t part = 0;
    };
    void addParents(const std::string& name, std::size_t part);

    std::vector<std::optional<Planned>> planned_;
    std::map<std::string, std::size_t> byName_;  // name -> index into planned_
};

}  // namespace tessavox
