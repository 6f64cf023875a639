#include "receiver/EntryPlacement.hpp"

#include <cerrno>
#include <set>
#include <utility>

#include "SharedTransfer/PathRules.hpp"
#include "receiver/ReceiverText.hpp"

namespace tessavox {

namespace TP = TessavoxTransferProtocol;

void WarningLog::add(std::string text) {
    if (out_.size() < kMaxWarnings) {
        out_.push_back(std::move(text));
    } else {
        ++suppressed_;
    }
}

void WarningLog::finish() {
    if (suppressed_ > 0) {
        out_.push_back(std::to_string(suppressed_) + " more items were skipped or failed.");
        suppressed_ = 0;
    }
}

std::optional<PathComponents> placedEntryPath(const SafeTreeWriter& tree,
                                              std::string_view relativePath,
                                              const std::string& name, WarningLog& warnings) {
    PathComponents path = splitPathComponents(relativePath);
    if (!TP::safeDestinationURL(tree.root(), relativePath) || path.empty() ||
        !componentsArePlainNames(path)) {
        warnings.add("Skipped '" + name + "' because its path leads outside its folder.");
        return std::nullopt;
    }
    return path;
}

void placeLink(SafeTreeWriter& tree, const LinkEntry& link, WarningLog& warnings) {
    const PathComponents folder(link.path.begin(), link.path.end() - 1);
    const auto target = link.target ? containedLinkTarget(folder, *link.target) : std::nullopt;
    if (!target) {
        warnings.add("Skipped shortcut '" + link.name + "' pointing outside its folder.");
        return;
    }
    if (link.preserveIfExists && tree.exists(link.path)) {
        return;
    }
    tree.makeLink(link.path, *target, link.mtime);
}

bool isStorageExhausted(const std::system_error& error) {
    const int code = error.code().value();
    return code == ENOSPC || code == EDQUOT || code == EROFS || code == EIO;
}

std::string writeFailure(const std::string& name, const std::system_error& error) {
    return "Could not write '" + name + "': " + asSentence(error.code().message());
}

std::string entryFailureWarning(const std::string& name, const std::system_error& error) {
    const int code = error.code().value();
    if (code == ELOOP || code == ENOTDIR) {
        return "Skipped '" + name + "' because a link or file is in its way.";
    }
    return writeFailure(name, error);
}

std::vector<std::string> importedBundleNames(const SafeTreeWriter& plugins,
                                             const std::vector<std::string>& bundleNames) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& name : bundleNames) {
        if (seen.insert(name).second && plugins.hasFolder(name)) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace tessavox
