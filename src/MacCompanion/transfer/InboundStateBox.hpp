#pragma once
// The device's final word during a send, shared by the sending thread and the
// thread that reads the device's frames. Only the first recorded verdict
// counts: a later one (for example the receive error that follows the
// device's own error frame) is dropped. The lock is held for a read or a
// conditional write only, never across I/O.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <variant>

#include "SharedTransfer/Payloads.hpp"

namespace tessavox {

class InboundStateBox {
  public:
    struct Running {};
    struct Completed {
        TessavoxTransferProtocol::CompleteAckPayload ack;
    };
    struct RemoteError {
        std::string message;
    };
    struct RemoteCancel {};
    struct TransportClosed {
        std::exception_ptr error;
    };
    using Outcome = std::variant<Running, Completed, RemoteError, RemoteCancel, TransportClosed>;

    [[nodiscard]] Outcome outcome() const;
    [[nodiscard]] bool isRunning() const;
    // Stores `outcome` only while the current one is Running.
    void record(Outcome outcome);
    // Waits until a verdict is recorded or `limit` has passed.
    void waitForVerdict(std::chrono::milliseconds limit) const;
    // The reader got a frame of any kind: the device is still there.
    void noteFrame();
    // Waits for a verdict as long as the device is heard from: true once one
    // is recorded, false when `silence` passes without a verdict and without
    // a frame noted (counted from the later of this call and the last frame).
    bool waitForVerdictWhileHeard(std::chrono::milliseconds silence);

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable recorded_;
    Outcome outcome_;
    std::chrono::steady_clock::time_point lastFrame_{};
};

}  // namespace tessavox
