#include "MacCompanion/installer/StagedCopy.hpp"

#include <cstdio>
#include <system_error>

namespace tessavox {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::error_code& ec, const std::string& what, const fs::path& item) {
    throw std::system_error(ec, what + " \u201C" + item.filename().string() + "\u201D");
}

}  // namespace

void createFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        fail(ec, "Could not create the folder", folder);
    }
}

bool liesInside(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) {
            continue;  // the trailing "" of a folder written with a final "/"
        }
        if (pi == p.end() || *pi != *fi) {
            return false;
        }
    }
    return pi != p.end();
}

void stageItem(const fs::path& item, const fs::path& destination, bool mayMove) {
    std::error_code ec;
    fs::remove_all(destination, ec);
    if (mayMove && ::rename(item.c_str(), destination.c_str()) == 0) {
        return;
    }
    ec.clear();
    const auto status = fs::symlink_status(item, ec);
    if (ec) {
        fail(ec, "Could not copy", item);
    }
    if (fs::is_symlink(status)) {
        fs::copy_symlink(item, destination, ec);
    } else {
        fs::copy(item, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        fail(ec, "Could not copy", item);
    }
}

}  // namespace tessavox
