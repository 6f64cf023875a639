#pragma once
// One transfer after a positive authResult: the plan, then each entry's
// fileStart / fileChunk... / fileEnd, then complete (or a cancel, an error,
// or a broken connection). A session is the only reader and writer of its
// channel while it runs. Whatever way it ends, an entry still open loses its
// temporary file and a plug-in bundle not yet complete its hidden folder, so
// no half-written file or half-received bundle ever carries a real name.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "SharedTransfer/FramedChannel.hpp"
#include "SharedTransfer/Payloads.hpp"
#include "receiver/EntryPlacement.hpp"
#include "receiver/PartialFile.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "receiver/SafeTreeWriter.hpp"
#include "receiver/SmallFileWriter.hpp"
#include "receiver/StagedBundles.hpp"

namespace tessavox {

// A progressAck goes out after this many completed entries or this many
// received bytes since the last one; counted, not timed, so the frame order
// is the same on every run.
inline constexpr std::int64_t kProgressAckEveryEntries = 64;
inline constexpr std::uint64_t kProgressAckEveryBytes = 64ULL * 1024 * 1024;
// The entry between its fileStart and its fileEnd. At namespace scope so that
// every compiler sees its default member values as complete.
struct OpenTransferEntry {
    std::string name;  // last path component, for messages
    std::uint64_t announcedSize = 0;
    std::uint64_t received = 0;
    std::optional<double> mtime;
    std::optional<PartialFile> file;  // absent: chunks are read and dropped
    // A small file is gathered in memory and written at its fileEnd (where
    // `tree` and `path` say) instead of streaming into `file`.
    bool gathered = false;
    SafeTreeWriter* tree = nullptr;
    PathComponents path;
};

// After its error frame the receiver reads and drops what the Mac still had
// in flight, so that closing does not reset the connection and destroy the
// error before the Mac has read it; a Mac that keeps sending longer than
// this is closed on anyway.
inline constexpr std::chrono::milliseconds kErrorNoticeLimit{2000};
inline constexpr std::chrono::milliseconds kErrorDrainLimit{3000};

// Given a plan's declared total, the sentence that refuses it, or nothing.
using PlanRefusal = std::function<std::optional<std::string>(std::uint64_t totalBytes)>;

// Files up to this size (one chunk, which a sender writes together with its
// start and end) are gathered and written at once.
inline constexpr std::uint64_t kGatheredFileLimit = TessavoxTransferProtocol::chunkByteSize;

class TransferSession {
  public:
    // `result` receives the outcome; it must outlive the session. A plan
    // that `refusePlan` refuses ends the transfer before anything is written.
    TransferSession(TessavoxFramedChannel& channel, SafeTreeWriter& plugins,
                    SafeTreeWriter& library, ReceivedTransfer& result,
                    PlanRefusal refusePlan = {});

    // Serves frames until the transfer ends; never throws.
    void run();

  private:
    enum class Verdict { keepGoing, finished };

    Verdict handle(const Frame& frame);
    void onPlan(const Frame& frame);
    void onFileStart(const Frame& frame);
    void prepareEntry(const TessavoxTransferProtocol::FileStartPayload& start);
    void onFileChunk(const Frame& frame);
    void onFileEnd();
    // A write failure ends the transfer: the device cannot go on.
    void writeToEntry(std::string_view bytes);
    void onComplete(const Frame& frame);
    void acknowledgeProgressIfDue();
    void entryFailed(const std::system_error& error);
    // Moves the bundle received so far into place; a failure costs that
    // bundle (a warning) or, when storage is exhausted, the transfer.
    void finishBundle();
    void endWithError(const std::string& message);
    // Waits for the small files still being written; their failure ends the
    // transfer. Before anything else touches a tree, the warnings or the count.
    void settleWrites();

    TessavoxFramedChannel& channel_;
    SafeTreeWriter& plugins_;
    SafeTreeWriter& library_;
    ReceivedTransfer& result_;
    PlanRefusal refusePlan_;
    std::optional<TessavoxTransferProtocol::TransferPlanPayload> plan_;
    // Sizes announced by the fileStarts so far; never more than the plan's total.
    std::uint64_t announcedBytes_ = 0;
    StagedBundles bundles_{plugins_};  // declared before entry_: outlives its file
    std::optional<OpenTransferEntry> entry_;
    std::int64_t entriesStarted_ = 0;
    std::int64_t entriesCompleted_ = 0;
    std::int64_t acknowledgedEntries_ = 0;
    std::uint64_t acknowledgedBytes_ = 0;
    WarningLog warnings_{result_.warnings};
    // The bytes of the gathered entry, handed to the writer at its fileEnd.
    std::string gatheredBytes_;
    // Last: its thread ends before the trees and bundles it writes into go.
    SmallFileWriter writer_{warnings_, result_.filesWritten};
};

}  // namespace tessavox
