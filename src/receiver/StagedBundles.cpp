#include "receiver/StagedBundles.hpp"

#include <system_error>

namespace tessavox {

StagedBundles::~StagedBundles() {
    if (finalName_) {
        plugins_.removeTree(hiddenName_);
    }
}

PathComponents StagedBundles::place(const PathComponents& path, bool isFolder) {
    const std::string& bundle = path.front();
    if (!finalName_ || *finalName_ != bundle) {
        finish();
        if ((path.size() == 1 && !isFolder) || placed_.count(bundle) > 0) {
            return path;
        }
        hiddenName_ = plugins_.makeHiddenFolder();
        finalName_ = bundle;
    }
    PathComponents staged = path;
    staged.front() = hiddenName_;
    return staged;
}

void StagedBundles::finish() {
    if (!finalName_) {
        return;
    }
    const std::string bundle = *finalName_;
    try {
        plugins_.moveFolderIntoPlace(hiddenName_, bundle);
    } catch (const std::system_error&) {
        plugins_.removeTree(hiddenName_);
        finalName_.reset();
        throw;
    }
    finalName_.reset();
    placed_.insert(bundle);
}

}  // namespace tessavox
