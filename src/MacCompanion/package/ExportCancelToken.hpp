#pragma once
// The cancel flag of one package export, shared by the thread that cancels
// and the worker that copies and compresses. The archive writer runs in the
// worker's own thread and polls the flag, so there is no process to stop.
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tessavox {

// Thrown by the export worker and the archive writer when the token was
// cancelled; distinct from every failure so callers can stay silent about it.
class ExportCancelled : public std::runtime_error {
  public:
    ExportCancelled() : std::runtime_error("The export was cancelled.") {}
};

// Thread-safe; shared through std::shared_ptr between the caller and the worker.
class ExportCancelToken {
  public:
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    // Throws ExportCancelled when cancelled.
    void throwIfCancelled() const;

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace tessavox
