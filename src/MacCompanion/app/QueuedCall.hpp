#pragma once
// How the observable owners (QtCore objects on the main thread) take results
// from their worker threads: a queued call that runs only if the owner still
// exists when the main thread gets to it.
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace tessavox {

template <typename Owner, typename F>
void postTo(const QPointer<Owner>& owner, F f) {
    QMetaObject::invokeMethod(
        owner.data(),
        [owner, f = std::move(f)]() mutable {
            if (owner) {
                f(*owner);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tessavox
