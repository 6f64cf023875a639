#pragma once
// The transfer queue as a send holds it: every entry in a few dozen bytes.
// Entries of one folder share the folder's source and destination paths and
// its label, and their names live in one block of text, so a selection of a
// million preset files costs tens of megabytes rather than hundreds (a
// QueuedFile keeps three heap strings of its own). Entries are handed out as
// QueuedFile values, made on demand.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MacCompanion/transfer/TransferQueue.hpp"

namespace tessavox {

class CompactTransferQueue {
  public:
    CompactTransferQueue() = default;
    static CompactTransferQueue from(const std::vector<QueuedFile>& entries);

    void append(const QueuedFile& entry);
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] QueuedFile at(std::size_t i) const;
    [[nodiscard]] std::vector<QueuedFile> expanded() const;

    // What the send asks of every entry, without making a QueuedFile.
    [[nodiscard]] std::uint64_t sizeOf(std::size_t i) const { return entries_[i].size; }
    [[nodiscard]] bool isDirectory(std::size_t i) const { return (entries_[i].flags & kDirectory) != 0; }
    [[nodiscard]] bool isSymlink(std::size_t i) const { return (entries_[i].flags & kSymlink) != 0; }
    [[nodiscard]] std::string sourcePath(std::size_t i) const;
    [[nodiscard]] std::string relativePath(std::size_t i) const;
    [[nodiscard]] TessavoxTransferProtocol::TransferRoot root(std::size_t i) const {
        return static_cast<TessavoxTransferProtocol::TransferRoot>(entries_[i].root);
    }

  private:
    enum Flag : std::uint8_t {
        kDirectory = 1,
        kSymlink = 2,
        kPreserve = 4,
        kHasMtime = 8,
        kOwnSourceName = 16,  // the source's last component differs from the destination's
    };
    struct Folder {
        std::string source;    // the source path up to its last "/" ("" when it has none)
        std::string relative;  // the same for the destination path
        std::uint32_t label = 0;
        bool sourceHasSlash = false;
        bool relativeHasSlash = false;
    };
    struct Entry {
        std::uint64_t size = 0;
        double mtime = 0;
        std::uint32_t folder = 0;
        std::uint32_t name = 0;  // offset into names_: the destination's name, then the source's if own
        std::uint16_t nameLength = 0;
        std::uint16_t sourceNameLength = 0;
        std::uint8_t root = 0;
        std::uint8_t flags = 0;
    };

    [[nodiscard]] std::string_view nameOf(const Entry& e) const {
        return std::string_view(names_).substr(e.name, e.nameLength);
    }
    [[nodiscard]] std::string_view sourceNameOf(const Entry& e) const;
    std::uint32_t folderFor(std::string_view source, std::string_view relative, bool sourceHasSlash,
                            bool relativeHasSlash, const std::string& label);

    std::vector<Entry> entries_;
    std::string names_;
    std::vector<Folder> folders_;
    std::unordered_map<std::string, std::uint32_t> folderIndex_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::uint32_t> labelIndex_;
    std::unordered_map<std::uint32_t, std::string> linkTargets_;
    std::uint32_t lastFolder_ = 0;
};

struct CompactTransferQueueResult {
    CompactTransferQueue queue;
    std::vector<std::string> warnings;  // user sentences, de-duplicated and capped
};

}  // namespace tessavox
