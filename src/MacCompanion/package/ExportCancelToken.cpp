/*
 * Guards one flag with a mutex; nothing here clears it, so a cancelled token stays cancelled.
 */
#include "MacCompanion/package/ExportCancelToken.hpp"

namespace tessavox {

void ExportCancelToken::cancel() {
    const std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool ExportCancelToken::isCancelled() const {
    const std::lock_guard guard(lock_);
    return cancelled_;
}

void ExportCancelToken::throwIfCancelled() const {
    // The lock is already released when this throws.
    if (isCancelled()) {
        throw ExportCancelled();
    }
}

}  // namespace tessavox
