/*
 * Keeps planned entries in a vector in planning order and finds them by name through a sorted map
 * of indexes. Removing an entry empties its slot instead of erasing it, so the indexes of the
 * other entries stay valid. The functions that hand out the plan skip the empty slots in the same
 * way, which keeps entries and parts matched position by position.
 */
#include "MacCompanion/package/PackagePlan.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "MacCompanion/platform/Paths.hpp"

namespace tessavox {
namespace {

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// For "a/b/c" this plans "a" and then "a/b", so parents precede their children; the full name is
// left to the caller.
void PackagePlan::addParents(const std::string& name, std::size_t part) {
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        addFolder(name.substr(0, slash), part);
    }
}

void PackagePlan::addFolder(const std::string& name, std::size_t part) {
    if (const auto it = byName_.find(name); it != byName_.end()) {
        // The index in byName_ leads to a filled slot, because remove() clears the slot and the
        // name together.
        if (planned_[it->second]->entry.kind != ZipEntryKind::folder) {
            throw std::system_error(EEXIST, std::generic_category(),
                                    "Could not create the folder \u201C" + paths::lastComponent(name) +
                                        "\u201D");
        }
        return;
    }
    // Must come before the index is taken from planned_.size(), since it can append entries of its
    // own.
    addParents(name, part);
    PackageArchiveEntry entry;
    entry.kind = ZipEntryKind::folder;
    entry.name = name;
    // As a folder made by the export: the usual mode, the time it was made.
    entry.permissions = 0755;
    entry.mtime = now();
    byName_[name] = planned_.size();
    planned_.push_back(Planned{std::move(entry), part});
}

void PackagePlan::add(PackageArchiveEntry entry, std::size_t part) {
    remove(entry.name);
    addParents(entry.name, part);
    // Uses the name before the next line moves the entry away.
    byName_[entry.name] = planned_.size();
    planned_.push_back(Planned{std::move(entry), part});
}

void PackagePlan::remove(const std::string& name) {
    const auto it = byName_.find(name);
    if (it == byName_.end()) {
        return;
    }
    planned_[it->second].reset();
    byName_.erase(it);
    // Everything beneath it sorts right after "name/".
    const std::string prefix = name + "/";
    // Removing "a" drops "a/x" but keeps "a-b", which sorts before "a/", and "ab", which lacks the
    // prefix and ends the loop.
    auto below = byName_.lower_bound(prefix);
    while (below != byName_.end() && below->first.starts_with(prefix)) {
        planned_[below->second].reset();
        below = byName_.erase(below);
    }
}

std::vector<PackageArchiveEntry> PackagePlan::entries() const {
    std::vector<PackageArchiveEntry> result;
    for (const auto& p : planned_) {
        if (p) {
            result.push_back(p->entry);
        }
    }
    return result;
}

PackagePlan::Taken PackagePlan::take() {
    Taken taken;
    for (auto& p : planned_) {
        if (p) {
            taken.entries.push_back(std::move(p->entry));
            taken.parts.push_back(p->part);
        }
    }
    // The slots still hold moved-from entries, so the vector and its index are cleared together.
    planned_.clear();
    byName_.clear();
    return taken;
}

std::vector<std::size_t> PackagePlan::parts() const {
    std::vector<std::size_t> result;
    for (const auto& p : planned_) {
        if (p) {
            result.push_back(p->part);
        }
    }
    return result;
}

}  // namespace tessavox
