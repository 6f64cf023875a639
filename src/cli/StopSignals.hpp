#pragma once
// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) for long-running
// commands, taken by one thread with sigwait, never by an asynchronous
// handler. Construct it before starting any thread that must not take the
// signals; watch() starts the watching thread; finish() (or the destructor)
// ends it with SIGUSR1 and joins it.
#include <pthread.h>
#include <signal.h>

#include <functional>
#include <thread>

namespace tessavox::cli {

class StopSignals {
public:
    StopSignals() {
        sigemptyset(&watched_);
        sigaddset(&watched_, SIGINT);
        sigaddset(&watched_, SIGTERM);
        sigaddset(&watched_, SIGHUP);
        sigaddset(&watched_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
    }
    ~StopSignals() { finish(); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // `onStop` runs on the watching thread when Ctrl-C, SIGTERM or SIGHUP arrives.
    void watch(std::function<void()> onStop) {
        thread_ = std::thread([this, onStop = std::move(onStop)] {
            int signal = 0;
            if (sigwait(&watched_, &signal) == 0 && signal != SIGUSR1) {
                onStop();
            }
        });
    }

    // Ends the watching thread; call it before anything `onStop` uses goes away.
    void finish() {
        if (thread_.joinable()) {
            pthread_kill(thread_.native_handle(), SIGUSR1);
            thread_.join();
        }
    }

private:
    sigset_t watched_{};
    std::thread thread_;
};

}  // namespace tessavox::cli
