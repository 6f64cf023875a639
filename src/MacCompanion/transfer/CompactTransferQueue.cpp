#include "MacCompanion/transfer/CompactTransferQueue.hpp"

#include <limits>
#include <stdexcept>

namespace tessavox {
namespace {

struct Split {
    std::string_view folder;
    std::string_view name;
    bool hasSlash = false;
};

Split split(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {{}, path, false};
    }
    return {path.substr(0, slash), path.substr(slash + 1), true};
}

std::string joined(const std::string& folder, bool hasSlash, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (hasSlash) {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

}  // namespace

CompactTransferQueue CompactTransferQueue::from(const std::vector<QueuedFile>& entries) {
    CompactTransferQueue queue;
    for (const auto& e : entries) {
        queue.append(e);
    }
    return queue;
}

std::uint32_t CompactTransferQueue::folderFor(std::string_view source, std::string_view relative,
                                              bool sourceHasSlash, bool relativeHasSlash,
                                              const std::string& label) {
    // Entries mostly follow one another folder by folder.
    if (!folders_.empty()) {
        const Folder& last = folders_[lastFolder_];
        if (last.source == source && last.relative == relative &&
            last.sourceHasSlash == sourceHasSlash && last.relativeHasSlash == relativeHasSlash &&
            labels_[last.label] == label) {
            return lastFolder_;
        }
    }
    auto [labelIt, newLabel] = labelIndex_.try_emplace(label, static_cast<std::uint32_t>(labels_.size()));
    if (newLabel) {
        labels_.push_back(label);
    }
    std::string key;
    key.reserve(source.size() + relative.size() + 16);
    key.append(source).push_back('\0');
    key.append(relative).push_back('\0');
    key.append(std::to_string(labelIt->second));
    key.push_back(sourceHasSlash ? '1' : '0');
    key.push_back(relativeHasSlash ? '1' : '0');
    auto [it, isNew] = folderIndex_.try_emplace(std::move(key), static_cast<std::uint32_t>(folders_.size()));
    if (isNew) {
        folders_.push_back({std::string(source), std::string(relative), labelIt->second, sourceHasSlash,
                            relativeHasSlash});
    }
    lastFolder_ = it->second;
    return it->second;
}

void CompactTransferQueue::append(const QueuedFile& e) {
    const Split source = split(e.sourceURL);
    const Split relative = split(e.relativePath);
    const bool ownSourceName = source.name != relative.name;
    if (relative.name.size() > std::numeric_limits<std::uint16_t>::max() ||
        source.name.size() > std::numeric_limits<std::uint16_t>::max() ||
        names_.size() > std::numeric_limits<std::uint32_t>::max() - 2 * 65536 ||
        entries_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("The transfer queue is too large.");
    }
    Entry entry;
    entry.size = e.size;
    entry.mtime = e.mtime.value_or(0);
    entry.folder = folderFor(source.folder, relative.folder, source.hasSlash, relative.hasSlash,
                             e.displayLabel);
    entry.name = static_cast<std::uint32_t>(names_.size());
    entry.nameLength = static_cast<std::uint16_t>(relative.name.size());
    names_.append(relative.name);
    if (ownSourceName) {
        entry.sourceNameLength = static_cast<std::uint16_t>(source.name.size());
        names_.append(source.name);
    }
    entry.root = static_cast<std::uint8_t>(e.root);
    entry.flags = static_cast<std::uint8_t>((e.isDirectory ? kDirectory : 0) | (e.isSymlink ? kSymlink : 0) |
                                            (e.preserveIfExists ? kPreserve : 0) |
                                            (e.mtime ? kHasMtime : 0) | (ownSourceName ? kOwnSourceName : 0));
    if (e.symlinkTarget) {
        linkTargets_.emplace(static_cast<std::uint32_t>(entries_.size()), *e.symlinkTarget);
    }
    entries_.push_back(entry);
}

std::string_view CompactTransferQueue::sourceNameOf(const Entry& e) const {
    if ((e.flags & kOwnSourceName) == 0) {
        return nameOf(e);
    }
    return std::string_view(names_).substr(e.name + e.nameLength, e.sourceNameLength);
}

std::string CompactTransferQueue::sourcePath(std::size_t i) const {
    const Entry& e = entries_[i];
    const Folder& f = folders_[e.folder];
    return joined(f.source, f.sourceHasSlash, sourceNameOf(e));
}

std::string CompactTransferQueue::relativePath(std::size_t i) const {
    const Entry& e = entries_[i];
    const Folder& f = folders_[e.folder];
    return joined(f.relative, f.relativeHasSlash, nameOf(e));
}

QueuedFile CompactTransferQueue::at(std::size_t i) const {
    const Entry& e = entries_[i];
    QueuedFile q;
    q.root = root(i);
    q.relativePath = relativePath(i);
    q.sourceURL = sourcePath(i);
    q.size = e.size;
    q.isDirectory = (e.flags & kDirectory) != 0;
    q.isSymlink = (e.flags & kSymlink) != 0;
    if (const auto link = linkTargets_.find(static_cast<std::uint32_t>(i)); link != linkTargets_.end()) {
        q.symlinkTarget = link->second;
    }
    if ((e.flags & kHasMtime) != 0) {
        q.mtime = e.mtime;
    }
    q.preserveIfExists = (e.flags & kPreserve) != 0;
    q.displayLabel = labels_[folders_[e.folder].label];
    return q;
}

std::vector<QueuedFile> CompactTransferQueue::expanded() const {
    std::vector<QueuedFile> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        out.push_back(at(i));
    }
    return out;
}

}  // namespace tessavox
