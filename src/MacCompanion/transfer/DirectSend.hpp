#pragma once
// The Mac side of one transfer to a device: connect, prove the code, check the
// free space, stream the transfer queue as frames and wait for the device's
// verdict, while a reader thread beside the sender records what the device
// sends back. One DirectSend is one send: its connection, channel, verdict box
// and reader are never reused.
//
// Threads: run() blocks the calling thread until the send ends and calls the
// observer only on that thread (the caller posts to its own thread if it
// needs to). cancel() may be called from any thread at any time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/StopFlag.hpp"
#include "MacCompanion/transfer/InboundStateBox.hpp"
#include "MacCompanion/transfer/SourceFile.hpp"
#include "MacCompanion/transfer/CompactTransferQueue.hpp"
#include "MacCompanion/transfer/TransferQueue.hpp"
#include "MacCompanion/transfer/TransferState.hpp"
#include "SharedTransfer/FramedChannel.hpp"

namespace tessavox {

// Added to the selection's size before comparing with the device's free space,
// so the device keeps room to unpack and work.
inline constexpr std::uint64_t kFreeSpaceMarginBytes = 104'857'600;
inline constexpr double kConnectTimeoutSeconds = 15;
// How long a cancel waits to tell the device before it just closes: a device
// that stopped reading must not hold up the cancel.
inline constexpr std::chrono::milliseconds kCancelNoticeLimit{500};
// After the cancel frame the device still reads what was in flight before it
// and then closes; closing first would reset the connection and lose the
// cancel. A device that takes longer than this is closed on anyway.
inline constexpr std::chrono::milliseconds kCancelDrainLimit{3000};
// A device greets as soon as its 'Get from Mac' screen takes the connection.
// One busy with another Mac, or another program on that port, would otherwise
// keep the send at "Connecting…" for as long as that lasts.
inline constexpr std::chrono::seconds kHelloTimeLimit{20};
// A device checks the code at once; a device that never answers must not
// hold the send forever either.
inline constexpr std::chrono::seconds kAuthResultTimeLimit{20};
// After `complete` the device imports before it answers, which may take long
// for large libraries; but a device that sends no frame at all for this long
// is taken as gone.
inline constexpr std::chrono::minutes kFinalResultSilenceLimit{10};

// The waits above; tests make them short.
struct DirectSendLimits {
    std::chrono::milliseconds hello = kHelloTimeLimit;
    std::chrono::milliseconds authResult = kAuthResultTimeLimit;
    std::chrono::milliseconds finalResultSilence = kFinalResultSilenceLimit;
};

class DirectSendObserver {
  public:
    virtual ~DirectSendObserver() = default;
    virtual void stateChanged(const TransferState& state) = 0;
    // The device's bundles in lower case; freeBytes 0 means the device does not
    // know its free space, so an earlier figure should be kept.
    virtual void helloReceived(const std::string& deviceID,
                               const std::set<std::string>& lowercaseBundles,
                               std::uint64_t freeBytes) = 0;
    // The device refused the code; comes just before the failed state.
    virtual void pinRejected() = 0;
    // Bundle names the device imported, lower case, to add to what is known to
    // be on it; comes just before the completed state.
    virtual void transferCompleted(const std::string& deviceID,
                                   const std::set<std::string>& lowercaseImportedNames) = 0;
};

struct DirectSendRequest {
    std::vector<DiscoveredMacPlugin> plugins;  // in the user's order
    HostEnvironment environment;               // where the plug-ins' paths are read
    std::string host;
    std::uint16_t port = 0;
    std::string deviceID;
    std::string deviceName;  // discovery name, used in every message
    std::string macName;
    std::string digits;  // the code after the digit filter; exactly 4 digits
    DirectSendLimits limits;
};

class DirectSend {
  public:
    // `observer` must outlive run().
    DirectSend(DirectSendRequest request, DirectSendObserver& observer);
    ~DirectSend();
    DirectSend(const DirectSend&) = delete;
    DirectSend& operator=(const DirectSend&) = delete;

    // The whole send; the caller has already shown the connecting state. Call
    // once. Never throws: every failure becomes a failed state.
    void run();
    // Stops the send without a further state change. A connected device is
    // told with a cancel frame and given a moment to read up to it and close
    // (at most kCancelNoticeLimit + kCancelDrainLimit; this call blocks that
    // long, so call it off the main thread); then the connection is closed,
    // so blocked sends and receives return.
    void cancel();
    [[nodiscard]] bool isCancelled() const { return cancelled_.load(); }
    // The send's channel once run() has made it, else nullptr.
    [[nodiscard]] std::shared_ptr<TessavoxFramedChannel> channel() const;

  private:
    void runSteps();
    void openChannel();
    void prepareQueue();
    TessavoxTransferProtocol::HelloPayload receiveHello();
    bool authenticate(const TessavoxTransferProtocol::HelloPayload& hello);
    bool hasRoomOnDevice(const TessavoxTransferProtocol::HelloPayload& hello);
    void startReader();
    void sendPlan();
    // False when the send was cancelled on the way.
    bool sendEntries();
    // A regular file's frames: start, chunks, end. False when cancelled.
    bool sendFile(const QueuedFile& entry);
    // The same for a file whose first chunk is read: `rest`, when the file
    // did not end within it, gives the remaining chunks.
    bool sendRead(const QueuedFile& entry, std::string_view first, SourceFile* rest);
    // Writes the frames gathered so far.
    void flushBatch();
    bool sendRemainingChunks(const QueuedFile& entry, SourceFile& file);
    void publishProgress(const QueuedFile& entry);
    void publishProgressIfDue(const QueuedFile& entry);
    void sendCompleteIfRunning();
    // Waits for the reader's verdict while the device keeps sending frames.
    void awaitVerdict();
    // One frame within `limit`; a device silent that long fails the send with
    // `silentText`.
    Frame receiveWithin(std::chrono::milliseconds limit, const std::string& silentText);
    void reportOutcome();
    void handleFailure(const std::exception_ptr& error);
    // Tells the device with a cancel frame and ends the connection cleanly.
    void endWithCancel();
    void stopReader();
    void finish();
    void setState(const TransferState& state) { observer_.stateChanged(state); }

    DirectSendRequest request_;
    DirectSendObserver& observer_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex channelLock_;  // guards connection_, channel_, endingConnection_
    // A cancel that is still telling the device: finish() waits for it rather
    // than close the connection under it.
    bool endingConnection_ = false;
    std::condition_variable connectionEnded_;
    std::shared_ptr<TCPConnection> connection_;
    std::shared_ptr<TessavoxFramedChannel> channel_;
    InboundStateBox box_;
    StoppableThread reader_;
    bool readerStarted_ = false;

    CompactTransferQueue queue_;
    std::vector<std::string> queueWarnings_;
    std::uint64_t totalBytes_ = 0;
    std::vector<std::string> bundleNames_;
    std::vector<std::string> displayNames_;
    std::optional<TessavoxTransferProtocol::CategoryMap> categories_;

    using Clock = std::chrono::steady_clock;
    Clock::time_point startTime_;
    Clock::time_point lastProgress_;
    std::uint64_t bytesSent_ = 0;
    std::string buffer_;  // one chunk, allocated once per send
    // Frames of folders, links and small files not yet written; written once
    // they pass kBatchFlushBytes, before a large file and at the end.
    FrameBatch batch_;
    SourceFolderCache sourceFolders_;  // the folder of the file sent last
};

}  // namespace tessavox
