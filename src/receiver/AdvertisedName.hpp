#pragma once
// The instance name an advertiser publishes under: its callback thread
// changes it on a rename while other threads read it.
#include <mutex>
#include <string>
#include <utility>

namespace tessavox {

class AdvertisedName {
  public:
    [[nodiscard]] std::string get() const {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void set(std::string name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }
    // Replaces the name by next(name) in one step and returns the new name.
    template <typename Next>
    std::string update(Next next) {
        std::lock_guard lock(mutex_);
        name_ = next(name_);
        return name_;
    }

  private:
    mutable std::mutex mutex_;
    std::string name_;
};

}  // namespace tessavox
