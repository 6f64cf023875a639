#pragma once
// Threads an owner starts for background work and must not outlive: finished
// ones are collected on the next start or reap, and the destructor waits for
// the rest. Used from one thread (the owner's).
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tessavox {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    ~WorkerThreads() { joinAll(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `body` on a new thread. An exception that escapes `body` is dropped
    // so it can never end the process from another thread.
    template <typename Body>
    void start(Body body) {
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([done, body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
            done->store(true, std::memory_order_release);
        });
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    }

    // Joins the threads whose body has returned.
    void reap() {
        std::erase_if(workers_, [](Worker& w) {
            if (!w.done->load(std::memory_order_acquire)) {
                return false;
            }
            w.thread.join();
            return true;
        });
    }

    void joinAll() {
        for (auto& w : workers_) {
            if (w.thread.joinable()) {
                w.thread.join();
            }
        }
        workers_.clear();
    }

    [[nodiscard]] std::size_t size() const { return workers_.size(); }

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};

}  // namespace tessavox
