#include "SharedTransfer/PathRules.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace tessavox::TessavoxTransferProtocol {

namespace {

using Components = std::vector<std::string>;

// Splits at "/" and drops the empty pieces that leading, trailing and
// repeated separators leave.
Components splitComponents(std::string_view path) {
    Components out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            out.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::string join(const Components& parts, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) {
            out.push_back('/');
        }
        out += parts[i];
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool containsNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

std::string withoutTrailingSlashes(std::string path, std::size_t keepAtLeast) {
    while (path.size() > keepAtLeast && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Where a standardised absolute Mac path lies under the library root, or
// nothing when the device has no counterpart for it.
std::optional<std::string> libraryRelativePath(const std::string& target, const std::string& home) {
    constexpr std::string_view kLibrary = "/Library/";
    constexpr std::string_view kSpectrasonics = "/Users/Shared/Spectrasonics";
    constexpr std::string_view kShared = "/Users/Shared/";
    const std::string homeLibrary = home + "/Library/";
    const std::string spectrasonicsPrefix = std::string(kSpectrasonics) + "/";

    if (startsWith(target, kLibrary)) {
        return target.substr(kLibrary.size());
    }
    if (startsWith(target, homeLibrary)) {
        return target.substr(homeLibrary.size());
    }
    if (startsWith(target, spectrasonicsPrefix)) {
        return "Application Support/Spectrasonics/" + target.substr(spectrasonicsPrefix.size());
    }
    if (target == kSpectrasonics) {
        return std::string("Application Support/Spectrasonics");
    }
    if (startsWith(target, kShared)) {
        return "Shared/" + target.substr(kShared.size());
    }
    return std::nullopt;
}

// Where a standardised absolute target lies under the plugins root: only
// inside the link's own bundle.
std::optional<std::string> pluginsRelativePath(const std::string& target,
                                               const SymlinkRewrite& link) {
    if (!link.sourceBundleRootPath || !link.bundleName) {
        return std::nullopt;
    }
    const std::string bundle =
        withoutTrailingSlashes(standardizedPath(*link.sourceBundleRootPath), 1);
    const std::string prefix = bundle + "/";
    if (!startsWith(target, prefix)) {
        return std::nullopt;
    }
    return *link.bundleName + "/" + target.substr(prefix.size());
}

}  // namespace

bool shouldSkipTransferEntry(std::string_view name) {
    return name == ".DS_Store" || startsWith(name, "._") || name == ".previews";
}

std::string standardizedPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    const bool absolute = path.front() == '/';
    Components kept;
    for (auto& part : splitComponents(path)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                // A relative path cannot drop what lies before its start;
                // keeping the ".." keeps its meaning.
                kept.push_back(std::move(part));
            }
            continue;
        }
        kept.push_back(std::move(part));
    }
    if (absolute) {
        return "/" + join(kept);
    }
    return kept.empty() ? std::string(".") : join(kept);
}

std::optional<std::string> rewriteMacSymlinkTarget(const SymlinkRewrite& link) {
    const std::string_view raw = link.rawTarget;
    if (raw.empty() || containsNul(raw)) {
        return std::nullopt;
    }
    Components linkDirectory = splitComponents(link.destRelativePath);
    if (linkDirectory.empty()) {
        return std::nullopt;
    }
    linkDirectory.pop_back();

    if (raw.front() != '/') {
        // Kept as written, but only if following it never climbs above the
        // root, wherever it points below it.
        std::size_t depth = linkDirectory.size();
        for (const auto& part : splitComponents(raw)) {
            if (part == ".") {
                continue;
            }
            if (part == "..") {
                if (depth == 0) {
                    return std::nullopt;
                }
                --depth;
            } else {
                ++depth;
            }
        }
        return link.rawTarget;
    }

    std::string target = standardizedPath(raw);
    constexpr std::string_view kDataVolume = "/System/Volumes/Data/";
    if (startsWith(target, kDataVolume)) {
        target = "/" + target.substr(kDataVolume.size());
    }

    std::optional<std::string> mapped;
    if (link.root == TransferRoot::library) {
        const std::string home =
            withoutTrailingSlashes(standardizedPath(link.homeDirectoryPath), 1);
        mapped = libraryRelativePath(target, home);
    } else {
        mapped = pluginsRelativePath(target, link);
    }
    if (!mapped || mapped->empty()) {
        return std::nullopt;
    }
    const Components destination = splitComponents(*mapped);
    if (destination.empty()) {
        return std::nullopt;
    }

    std::size_t common = 0;
    while (common < linkDirectory.size() && common < destination.size() &&
           linkDirectory[common] == destination[common]) {
        ++common;
    }
    Components result(linkDirectory.size() - common, "..");
    result.insert(result.end(), destination.begin() + static_cast<std::ptrdiff_t>(common),
                  destination.end());
    return result.empty() ? std::string(".") : join(result);
}

std::optional<std::filesystem::path> safeDestinationURL(const std::filesystem::path& root,
                                                        std::string_view relativePath) {
    if (relativePath.empty() || containsNul(relativePath)) {
        return std::nullopt;
    }
    const Components parts = splitComponents(relativePath);
    if (parts.empty()) {
        return std::nullopt;
    }
    for (const auto& part : parts) {
        if (part == ".." || part == ".") {
            return std::nullopt;
        }
    }
    // An empty root names no folder; joining onto it would make the entry's
    // path absolute.
    const std::string rootPath = standardizedPath(root.string());
    if (rootPath.empty()) {
        return std::nullopt;
    }
    const std::string candidate = standardizedPath(rootPath + "/" + join(parts));

    // /var and /tmp are links to /private/var and /private/tmp on the Mac, so
    // a root given one way and a candidate the other are the same place.
    const auto comparable = [](std::string path) {
        constexpr std::array<std::string_view, 2> kPrivate = {"/private/var", "/private/tmp"};
        for (const auto prefix : kPrivate) {
            if (path == prefix || startsWith(path, std::string(prefix) + "/")) {
                return path.substr(std::string_view("/private").size());
            }
        }
        return path;
    };
    const std::string rootKey = comparable(rootPath);
    const std::string candidateKey = comparable(candidate);
    bool inside = false;
    if (rootKey == ".") {
        // A relative root: the candidate is the components themselves.
        const Components candidateParts = splitComponents(candidateKey);
        inside = candidateKey.front() != '/' && !candidateParts.empty() &&
                 candidateParts.front() != "..";
    } else {
        // The file-system root already ends in "/"; appending another would
        // make every path under it look outside.
        const std::string prefix = rootKey.back() == '/' ? rootKey : rootKey + "/";
        inside = candidateKey == rootKey || startsWith(candidateKey, prefix);
    }
    if (!inside) {
        return std::nullopt;
    }
    return std::filesystem::path(candidate);
}

}  // namespace tessavox::TessavoxTransferProtocol
