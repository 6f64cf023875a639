#pragma once
// The ordered list of entries a direct send streams: every selected plug-in
// bundle under the plugins root and every included asset folder under the
// library root, walked file by file. Built fresh for each send, on the send's
// own thread; the functions keep no state between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "SharedTransfer/TransferProtocol.hpp"

namespace tessavox {

struct QueuedFile {
    TessavoxTransferProtocol::TransferRoot root = TessavoxTransferProtocol::TransferRoot::plugins;
    // "/"-separated, no leading "/".
    std::string relativePath;
    // Plain text rather than std::filesystem::path: a path object also keeps a
    // list of its components, which for a queue of 50,000 preset files costs
    // more memory than the paths themselves.
    std::string sourceURL;
    // Bytes of a regular file; 0 for directories and links.
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool isSymlink = false;
    // The link's target as it is valid on the device.
    std::optional<std::string> symlinkTarget;
    // Seconds since 1970 of a regular file, when known.
    std::optional<double> mtime;
    bool preserveIfExists = false;
    std::string displayLabel;

    bool operator==(const QueuedFile&) const = default;
};

struct TransferQueueResult {
    std::vector<QueuedFile> queue;
    std::vector<std::string> warnings;  // user sentences, de-duplicated and capped
};

// Plug-ins in selection order, each bundle followed by its included folders.
// No two entries share a root and a relative path compared without regard to
// case (the first arrival wins); a directory comes before its content. Never
// fails: what cannot be read is left out or becomes a warning. Links are never
// followed. With a system root other than "/", absolute link targets under it
// are read as the Mac paths they stand for.
TransferQueueResult buildTransferQueue(const HostEnvironment& env,
                                       const std::vector<DiscoveredMacPlugin>& plugins);

class CompactTransferQueue;
struct CompactTransferQueueResult;

// The same queue held compactly, as a send keeps it (CompactTransferQueue.hpp).
CompactTransferQueueResult buildCompactTransferQueue(const HostEnvironment& env,
                                                     const std::vector<DiscoveredMacPlugin>& plugins);

// Bytes of the bundles plus the included folders, each folder identity counted
// once and folders whose destination lies inside another selected destination
// not at all. Pure; thread-safe.
std::uint64_t deduplicatedTotalBytes(const std::vector<DiscoveredMacPlugin>& plugins);

}  // namespace tessavox
