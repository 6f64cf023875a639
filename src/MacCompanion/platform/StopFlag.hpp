#pragma once
// A stop request shared between an owner and its background work, and a thread
// that is always joined by its owner. The libc++ that Apple's toolchain ships
// has neither std::jthread nor <stop_token>, so the core uses these instead.
//
// A StopSource and every StopToken taken from it share one flag; copies are
// cheap and may be used from any thread. A default StopToken is never stopped.
#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessavox {

class StopToken {
  public:
    StopToken() = default;

    [[nodiscard]] bool stopRequested() const noexcept {
        return flag_ && flag_->load(std::memory_order_acquire);
    }
    // False for a default token, which nothing can stop.
    [[nodiscard]] bool stopPossible() const noexcept { return flag_ != nullptr; }

  private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
};

class StopSource {
  public:
    StopSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    // Copies share the flag; there is no move, so no source is ever left empty.
    StopSource(const StopSource&) = default;
    StopSource& operator=(const StopSource&) = default;

    // Returns true for the call that made the request, false once it was made.
    bool requestStop() noexcept { return !flag_->exchange(true, std::memory_order_acq_rel); }
    [[nodiscard]] bool stopRequested() const noexcept {
        return flag_->load(std::memory_order_acquire);
    }
    [[nodiscard]] StopToken token() const { return StopToken(flag_); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// One thread with its own stop request. Destroying or reassigning it requests
// the stop and waits for the body, so the body never outlives its owner. A
// body that takes a StopToken is given this thread's token.
class StoppableThread {
  public:
    StoppableThread() = default;

    template <typename Body>
        requires(!std::is_same_v<std::remove_cvref_t<Body>, StoppableThread>)
    explicit StoppableThread(Body&& body) {
        if constexpr (std::is_invocable_v<std::decay_t<Body>, StopToken>) {
            thread_ = std::thread(std::forward<Body>(body), stop_.token());
        } else {
            thread_ = std::thread(std::forward<Body>(body));
        }
    }

    ~StoppableThread() { stopAndJoin(); }

    StoppableThread(StoppableThread&& other) noexcept
        : stop_(other.stop_), thread_(std::move(other.thread_)) {
        other.stop_ = StopSource();
    }
    StoppableThread& operator=(StoppableThread&& other) noexcept {
        if (this != &other) {
            stopAndJoin();
            stop_ = other.stop_;
            thread_ = std::move(other.thread_);
            other.stop_ = StopSource();
        }
        return *this;
    }
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
    bool requestStop() noexcept { return stop_.requestStop(); }
    [[nodiscard]] StopToken stopToken() const { return stop_.token(); }
    // Waits for the body without asking it to stop.
    void join() { thread_.join(); }

    void stopAndJoin() noexcept {
        if (thread_.joinable()) {
            stop_.requestStop();
            thread_.join();
        }
    }

  private:
    StopSource stop_;
    std::thread thread_;
};

}  // namespace tessavox
