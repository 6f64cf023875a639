#pragma once
// Waiting on the Qt event loop in the tests of the QtCore owners (header only:
// the fixture library itself stays free of Qt).
#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace tessavox::testing {

// Runs the event loop until `done` holds. The bound only keeps a broken build
// from hanging; the verdict never depends on how long things take.
template <typename Pred>
bool waitUntil(Pred done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Handles every event already posted.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

}  // namespace tessavox::testing
