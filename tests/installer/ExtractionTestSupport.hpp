#pragma once
// Helpers shared by the archive extraction tests: a tree as a sorted map that
// compares whole (folders, file bytes, link targets), and the checks that
// nothing was written beside the destination and no link leads out of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "support/FileBytes.hpp"

namespace tessavox::testing {

using fixtures::readFileBytes;

namespace fs = std::filesystem;

// "dir", "file:<bytes>", "link:<target>", or "other" for each path below root.
inline std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative.string()] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            tree[relative.string()] = "dir";
        } else if (fs::is_regular_file(status)) {
            tree[relative.string()] = "file:" + readFileBytes(it->path());
        } else {
            tree[relative.string()] = "other";
        }
    }
    return tree;
}

// Everything below `sandbox` that is not `keep` or inside it.
inline std::vector<std::string> strayEntries(const fs::path& sandbox, const fs::path& keep) {
    std::vector<std::string> stray;
    for (auto it = fs::recursive_directory_iterator(sandbox);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == keep) {
            it.disable_recursion_pending();
            continue;
        }
        stray.push_back(it->path().lexically_relative(sandbox).string());
    }
    return stray;
}

// Links whose target, fully resolved, is not inside `root`.
inline std::vector<std::string> linksLeaving(const fs::path& root) {
    const fs::path inside = fs::canonical(root);
    std::vector<std::string> leaving;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_symlink()) {
            continue;
        }
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(it->path(), error);
        const auto [end, _] =
            std::mismatch(inside.begin(), inside.end(), resolved.begin(), resolved.end());
        if (error || end != inside.end()) {
            leaving.push_back(it->path().lexically_relative(root).string() + " -> " +
                              fs::read_symlink(it->path()).string());
        }
    }
    return leaving;
}

}  // namespace tessavox::testing
