/*
 * Drives one transfer to a device, from connecting to the final verdict. The steps run in a fixed
 * order on the thread that calls run; once the code is accepted, a second thread receives the
 * device's frames and leaves its verdict in box_, which the sending loops check between writes. A
 * cancel can arrive from another thread: it sets a flag and ends the connection, and channelLock_
 * coordinates this with opening and closing. Failures travel as exceptions to one handler, while a
 * step that returns false has either set the final state itself or seen a cancel.
 */
#include "MacCompanion/transfer/DirectSend.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "MacCompanion/outbound/TransferWarnings.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/ReadAhead.hpp"
#include "MacCompanion/transfer/SourceFile.hpp"
#include "MacCompanion/transfer/TransferErrorWording.hpp"
#include "MacCompanion/transfer/TransferID.hpp"
#include "SharedTransfer/FileStartCodec.hpp"
#include "SharedTransfer/Pairing.hpp"

namespace tessavox {
namespace {

namespace TP = TessavoxTransferProtocol;
using FrameType = TP::FrameType;

// Progress reaches the window at most this often; more would only flood it.
constexpr double kProgressIntervalSeconds = 0.08;
// Until the device confirms, the bar never shows the transfer as done.
constexpr double kMaxProgressWhileSending = 0.98;
constexpr double kBytesPerMB = 1'048'576;
// A tiny elapsed time would make the first speed figure absurd.
constexpr double kMinSpeedSeconds = 0.05;
// After a local failure the device's own error or cancel frame, often already
// on its way, explains the failure better than our side of it.
constexpr std::chrono::milliseconds kDeviceReasonGrace{200};
// Small files' frames are written together once they reach this much: few
// system calls per file, and little held back from the device at any time.
constexpr std::size_t kBatchFlushBytes = 256 * 1024;

// Names that differ only in case become one entry.
std::set<std::string> lowercasedSet(const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (const auto& n : names) {
        out.insert(text::lowercased(n));
    }
    return out;
}

double secondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One frame from the device: true when it ended the transfer.
bool recordFrame(const Frame& frame, InboundStateBox& box, const std::string& deviceName) {
    switch (frame.type) {
        case FrameType::completeAck:
            // An acknowledgement that cannot be decoded still ends the transfer, recorded as a
            // closed transport, so that the sending side does not go on without a verdict.
            try {
                box.record(InboundStateBox::Completed{
                    TessavoxFramedChannel::decode<TP::CompleteAckPayload>(frame.payload)});
            } catch (...) {
                box.record(InboundStateBox::TransportClosed{std::current_exception()});
            }
            return true;
        case FrameType::cancel:
            box.record(InboundStateBox::RemoteCancel{});
            return true;
        case FrameType::error:
            // If the payload cannot be decoded, the device has still reported an error, so a
            // general sentence takes the place of its message.
            try {
                box.record(InboundStateBox::RemoteError{
                    TessavoxFramedChannel::decode<TP::ErrorPayload>(frame.payload).message});
            } catch (...) {
                box.record(InboundStateBox::RemoteError{deviceName + " stopped the transfer."});
            }
            return true;
        default:
            return false;  // progressAck and anything else change nothing
    }
}

// The reader thread: records the device's verdict, never sends, never changes
// the state. Exceptions end here, not at the thread boundary.
void readDeviceFrames(const StopToken& stop, TessavoxFramedChannel& channel,
                      InboundStateBox& box, const std::string& deviceName) {
    try {
        // The stop request is seen only between frames. A reader blocked in receiveFrame needs the
        // connection to be closed as well.
        while (!stop.stopRequested()) {
            const Frame frame = channel.receiveFrame();
            // Noted before the frame is judged, so frames that record no verdict, such as
            // progressAck, count as noted too.
            box.noteFrame();
            if (recordFrame(frame, box, deviceName)) {
                return;
            }
        }
    } catch (...) {
        box.record(InboundStateBox::TransportClosed{std::current_exception()});
    }
}

// Maps bundle names to categories. Plug-ins of another category are left out, a repeated bundle
// name keeps its last category, and an empty map becomes no value at all.
std::optional<TP::CategoryMap> categoryMap(const std::vector<DiscoveredMacPlugin>& plugins) {
    TP::CategoryMap map;
    for (const auto& p : plugins) {
        if (p.category == MacPluginCategory::instrument) {
            map[p.bundleName] = "instrument";
        } else if (p.category == MacPluginCategory::effect) {
            map[p.bundleName] = "effect";
        }
    }
    if (map.empty()) {
        return std::nullopt;
    }
    return map;
}

TP::FileStartPayload fileStartOf(const QueuedFile& e) {
    // The values are matched by position, so their order has to follow the payload's fields.
    return {e.root,          e.relativePath, e.size, e.isDirectory,     e.isSymlink,
            e.symlinkTarget, e.mtime,        false,  e.preserveIfExists};
}

}  // namespace

DirectSend::DirectSend(DirectSendRequest request, DirectSendObserver& observer)
    : request_(std::move(request)), observer_(observer) {}

DirectSend::~DirectSend() {
    // The reader thread uses this object's box_ and request_, so it must have ended before the
    // members are destroyed.
    stopReader();
}

// Hands out a shared pointer copied under the lock, which keeps the channel alive for the caller.
// It is null until openChannel has run.
std::shared_ptr<TessavoxFramedChannel> DirectSend::channel() const {
    std::lock_guard guard(channelLock_);
    return channel_;
}

// Sets the flag first and then looks for the connection, while openChannel stores the connection
// first and then looks at the flag. Whichever comes second sees the other's work, so no cancel is
// lost between them.
void DirectSend::cancel() {
    if (cancelled_.exchange(true)) {
        return;  // the first cancel ends the connection
    }
    std::shared_ptr<TCPConnection> connection;
    std::shared_ptr<TessavoxFramedChannel> channel;
    {
        std::lock_guard guard(channelLock_);
        connection = connection_;
        channel = channel_;
        // Raised in the same locked section that copies the pointers, so finish either waits for
        // this cancel or has already passed its own check.
        endingConnection_ = connection != nullptr;
    }
    if (!connection) {
        return;  // openChannel sees the flag and closes what it makes
    }
    if (connection->isConnected()) {
        // Runs without channelLock_, so the lock is not held for as long as the notice takes.
        channel->closeAfterFinalFrame(FrameType::cancel, kCancelNoticeLimit, kCancelDrainLimit);
    } else {
        connection->cancel();  // still connecting: there is no one to tell
    }
    {
        std::lock_guard guard(channelLock_);
        endingConnection_ = false;
    }
    // Wakes finish, which may be waiting to close the connection.
    connectionEnded_.notify_all();
}

// handleFailure comes before finish because it may still wait for the device's reason, which can
// arrive only while the connection is open. finish then runs after success, failure and cancel
// alike.
void DirectSend::run() {
    try {
        runSteps();
    } catch (...) {
        handleFailure(std::current_exception());
    }
    finish();
}

void DirectSend::runSteps() {
    // The connection object is made before the queue is built, so a cancel during a long build
    // already has something to end.
    openChannel();
    prepareQueue();
    TessavoxFramedChannel::startAndWaitReady(*connection_, kConnectTimeoutSeconds);
    const auto hello = receiveHello();
    // Both checks set the failed state themselves before returning false. Space is checked only
    // after the code has been accepted.
    if (!authenticate(hello) || !hasRoomOnDevice(hello)) {
        return;
    }
    // Starts only here because the hello and the code's answer are received on this thread; an
    // earlier reader would take those frames away.
    startReader();
    sendPlan();
    if (!sendEntries()) {
        return;
    }
    // Also reached when the device ended the transfer early. The complete frame is then skipped,
    // and awaitVerdict collects the reader.
    sendCompleteIfRunning();
    awaitVerdict();
    if (!isCancelled()) {
        reportOutcome();
    }
}

void DirectSend::openChannel() {
    auto connection =
        std::make_shared<TCPConnection>(request_.host, request_.port, TP::makeTCPParameters());
    {
        // Both pointers are stored under one lock, so a cancel that finds a connection can rely on
        // finding its channel too.
        std::lock_guard guard(channelLock_);
        connection_ = connection;
        channel_ = std::make_shared<TessavoxFramedChannel>(connection);
    }
    // A cancel that came before the connection existed had nothing to close.
    if (isCancelled()) {
        connection->cancel();
    }
}

// Builds everything the plan frame announces: the entries, their total size, the names and the
// categories. The queue must not grow after this, because the plan gives its count and size.
void DirectSend::prepareQueue() {
    auto built = buildCompactTransferQueue(request_.environment, request_.plugins);
    queue_ = std::move(built.queue);
    queueWarnings_ = std::move(built.warnings);
    totalBytes_ = queue_.totalBytes();
    for (const auto& p : request_.plugins) {
        bundleNames_.push_back(p.bundleName);
        displayNames_.push_back(p.displayName);
    }
    categories_ = categoryMap(request_.plugins);
}

// Turns only a timeout into the caller's sentence. Other errors pass through unchanged and are
// worded in handleFailure.
Frame DirectSend::receiveWithin(std::chrono::milliseconds limit, const std::string& silentText) {
    try {
        return channel_->receiveFrame(Clock::now() + limit);
    } catch (const std::system_error& error) {
        if (error.code().value() == ETIMEDOUT) {
            throw TessavoxChannelError::transferFailed(silentText);
        }
        throw;
    }
}

TP::HelloPayload DirectSend::receiveHello() {
    const auto& name = request_.deviceName;
    const auto frame = receiveWithin(
        request_.limits.hello,
        name + " did not answer. Make sure Tessavox's 'Get from Mac' screen is open on it and "
               "no other Mac is sending to it, then try again.");
    if (frame.type != FrameType::hello) {
        throw TessavoxChannelError::invalidFrame("Unexpected response from " + request_.deviceName +
                                                 ".");
    }
    auto hello = TessavoxFramedChannel::decode<TP::HelloPayload>(frame.payload);
    // Reported before the code is checked, so the observer learns the installed bundles and free
    // space even if the code is then rejected.
    observer_.helloReceived(request_.deviceID, lowercasedSet(hello.existingPluginBundles),
                            hello.freeDiskBytes);
    return hello;
}

// Answers the hello with a proof computed from its nonce and the typed digits; the digits
// themselves are not a field of the frame. Returns false only for a rejected code, while silence
// or an unexpected frame throws.
bool DirectSend::authenticate(const TP::HelloPayload& hello) {
    channel_->sendJSON(
        FrameType::auth,
        TP::AuthPayload{request_.macName, TP::computePINProof(hello.nonceHex, request_.digits)});
    const auto frame = receiveWithin(
        request_.limits.authResult,
        request_.deviceName + " did not answer the code. Check the device and try again.");
    if (frame.type != FrameType::authResult) {
        throw TessavoxChannelError::invalidFrame("Authentication failed.");
    }
    const auto result = TessavoxFramedChannel::decode<TP::AuthResultPayload>(frame.payload);
    if (result.ok) {
        return true;
    }
    observer_.pinRejected();
    // The device's own message is preferred; the fixed sentence is used only when it sends none.
    setState(TransferState::failed(result.message.value_or(
        "Wrong 4-digit code. Check the code on " + request_.deviceName + " and try again.")));
    return false;
}

bool DirectSend::hasRoomOnDevice(const TP::HelloPayload& hello) {
    const std::uint64_t free = hello.freeDiskBytes;
    if (totalBytes_ == 0 || free == 0) {
        return true;  // 0 from the device means it does not know
    }
    // Saturating, so an absurd total cannot wrap round and pass.
    const std::uint64_t needed =
        totalBytes_ > std::numeric_limits<std::uint64_t>::max() - kFreeSpaceMarginBytes
            ? std::numeric_limits<std::uint64_t>::max()
            : totalBytes_ + kFreeSpaceMarginBytes;
    // Exactly the needed amount is enough: a total of 100 bytes passes with 100 plus the margin
    // free, and fails with one byte less.
    if (free >= needed) {
        return true;
    }
    endWithCancel();
    setState(TransferState::failed(
        "Not enough free space on " + request_.deviceName + " (need " +
        text::formatByteCount(totalBytes_) + ", only " + text::formatByteCount(free) +
        " available). Select fewer plug-ins or uncheck large preset libraries."));
    return false;
}

void DirectSend::startReader() {
    // Lets handleFailure know that a verdict may still arrive. Before this point nobody fills
    // box_, and waiting for it would be pointless.
    readerStarted_ = true;
    // The thread holds its own pointer to the channel but only borrows this object, which is why
    // it is joined in finish and in the destructor.
    reader_ = StoppableThread([this, channel = channel_](const StopToken& stop) {
        readDeviceFrames(stop, *channel, box_, request_.deviceName);
    });
}

void DirectSend::sendPlan() {
    channel_->sendJSON(FrameType::plan,
                       TP::TransferPlanPayload{makeTransferID(), bundleNames_, displayNames_,
                                               static_cast<std::int64_t>(queue_.size()),
                                               totalBytes_, categories_});
    // The clock starts after the plan is sent, so connecting and checking the code do not lower
    // the speed shown. Setting lastProgress_ as well delays the first progress report by one full
    // interval.
    startTime_ = Clock::now();
    lastProgress_ = startTime_;
    bytesSent_ = 0;
}

// Sends the entries in queue order, choosing one of three ways for each. False means cancelled;
// true means the caller should go on to the verdict, even if the device ended the transfer before
// the last entry.
bool DirectSend::sendEntries() {
    buffer_.resize(TP::chunkByteSize);
    batch_.clear();
    // Walks the same queue separately from `entries`. Both refer to queue_, so it has to stay
    // unchanged while this loop runs.
    SmallFileReadAhead readAhead(queue_, TP::chunkByteSize);
    CompactTransferQueue::Reader entries(queue_);
    QueuedFile entry;
    for (std::size_t index = 0; entries.next(entry); ++index) {
        if (isCancelled()) {
            return false;
        }
        if (!box_.isRunning()) {
            return true;  // the device has ended it: what is gathered stays unsent
        }
        if (SmallFileReadAhead::handles(entry, TP::chunkByteSize)) {
            // `index` is the position in the whole queue, counting directories, links and large
            // files too, so that the bytes taken belong to this entry.
            auto read = readAhead.take(index);
            if (!sendRead(entry, read.bytes, read.rest.get())) {
                return false;
            }
            continue;
        }
        if (!entry.isDirectory && !entry.isSymlink && entry.size > 0) {
            if (!sendFile(entry)) {
                return false;
            }
            continue;
        }
        // Directories, links and empty files that get this far are described fully by their start
        // frame, so an end frame follows without any chunk and no source file is opened.
        batch_.add(FrameType::fileStart, TP::encodeFileStart(fileStartOf(entry)));
        batch_.add(FrameType::fileEnd, {});
        if (batch_.size() >= kBatchFlushBytes) {
            flushBatch();
        }
    }
    // The last frames rarely reach the flush size by themselves, and they must go out before the
    // complete frame.
    flushBatch();
    return true;
}

void DirectSend::flushBatch() {
    channel_->sendBatch(batch_);
    batch_.clear();
}

namespace {

// Reads until the buffer is full or the file ends. A read that brings exactly
// the announced size, short of the buffer, is the end: a regular file reads
// short only there, and one more read per file is what many small files cost.
std::size_t readFirstChunk(SourceFile& file, std::string& buffer, std::uint64_t announced) {
    std::size_t held = 0;
    while (held < buffer.size()) {
        const std::size_t n = file.read(buffer.data() + held, buffer.size() - held);
        if (n == 0) {
            break;
        }
        held += n;
        // With 10 bytes announced, a first read of 10 stops here without another read. If the file
        // has grown to 20, the first read brings 20 and the loop goes on until a read returns
        // nothing.
        if (held == announced) {
            break;
        }
    }
    return held;
}

}  // namespace

bool DirectSend::sendFile(const QueuedFile& entry) {
    SourceFile file(sourceFolders_, entry.sourceURL);
    const std::size_t first = readFirstChunk(file, buffer_, entry.size);
    // A full buffer does not prove that the file has ended, so the open file is passed on for more
    // reading. A file of exactly one chunk takes this path too, and the next read then finds its
    // end.
    return sendRead(entry, std::string_view(buffer_.data(), first),
                    first < buffer_.size() ? nullptr : &file);
}

// Sends one file whose first bytes are already read. `rest` is null when those bytes are the whole
// file, and otherwise the open file to go on reading.
bool DirectSend::sendRead(const QueuedFile& entry, std::string_view first, SourceFile* rest) {
    const std::string start = TP::encodeFileStart(fileStartOf(entry));
    bytesSent_ += first.size();
    // A file that ended within its first chunk goes out whole, start to end,
    // with the frames gathered before it. The chunks follow what is read, not
    // the announced size.
    if (rest == nullptr) {
        batch_.add(FrameType::fileStart, start);
        if (!first.empty()) {
            batch_.add(FrameType::fileChunk, first);
        }
        batch_.add(FrameType::fileEnd, {});
        if (batch_.size() >= kBatchFlushBytes) {
            flushBatch();
        }
        publishProgressIfDue(entry);
        return true;
    }
    // Frames of earlier entries are still in the batch and must leave first, or this file would
    // overtake them.
    flushBatch();
    // `first` can point into buffer_, which sendRemainingChunks overwrites, so it has to be sent
    // before that call.
    channel_->sendFrames({{FrameType::fileStart, start}, {FrameType::fileChunk, first}});
    publishProgressIfDue(entry);
    if (!sendRemainingChunks(entry, *rest)) {
        return false;
    }
    // The end frame is left out once the device has ended the transfer, because the chunks may
    // have stopped before the end of the file.
    if (box_.isRunning()) {
        channel_->sendFrame(FrameType::fileEnd, {});
    }
    return true;
}

// Reads and sends one buffer at a time, checking for a cancel and a verdict before each read.
// False means cancelled; true means the file ended or the device no longer wants it.
bool DirectSend::sendRemainingChunks(const QueuedFile& entry, SourceFile& file) {
    for (;;) {
        if (isCancelled()) {
            return false;
        }
        if (!box_.isRunning()) {
            return true;
        }
        const std::size_t n = file.read(buffer_.data(), buffer_.size());
        if (n == 0) {
            return true;
        }
        channel_->sendFrame(FrameType::fileChunk, std::string_view(buffer_.data(), n));
        bytesSent_ += n;
        publishProgressIfDue(entry);
    }
}

// Called after each file or chunk, but reports only when the interval since the last report has
// passed.
void DirectSend::publishProgressIfDue(const QueuedFile& entry) {
    if (secondsBetween(lastProgress_, Clock::now()) >= kProgressIntervalSeconds) {
        publishProgress(entry);
    }
}

void DirectSend::publishProgress(const QueuedFile& entry) {
    const auto now = Clock::now();
    lastProgress_ = now;
    // A total of 0 gives 0 instead of a division by zero. The cap also covers files that grew
    // after the queue was built: 990 of 1000 bytes shows 0.98, and so does 1200 of 1000.
    const double progress =
        totalBytes_ == 0
            ? 0.0
            : std::min(static_cast<double>(bytesSent_) / static_cast<double>(totalBytes_),
                       kMaxProgressWhileSending);
    // One megabyte sent in 0.01 seconds is divided by 0.05 and shown as 20 MB per second, not 100.
    const double seconds = std::max(secondsBetween(startTime_, now), kMinSpeedSeconds);
    setState(TransferState::sending({request_.deviceName, entry.displayLabel, progress, bytesSent_,
                                     totalBytes_,
                                     static_cast<double>(bytesSent_) / kBytesPerMB / seconds}));
}

// Tells the device that all entries are sent, repeating the names, count and categories of the
// plan. Skipped once a verdict exists, so the finishing state does not appear for a transfer the
// device has already ended.
void DirectSend::sendCompleteIfRunning() {
    if (!box_.isRunning()) {
        return;
    }
    setState(TransferState::finishing(TransferState::finishingText(request_.deviceName)));
    channel_->sendJSON(
        FrameType::complete,
        TP::CompletePayload{bundleNames_, static_cast<std::int64_t>(queue_.size()), categories_});
}

void DirectSend::awaitVerdict() {
    if (!box_.waitForVerdictWhileHeard(request_.limits.finalResultSilence)) {
        // The silence is recorded before the connection is cut, because the cut makes the waiting
        // reader record a closed transport of its own.
        box_.record(InboundStateBox::TransportClosed{std::make_exception_ptr(
            TessavoxChannelError::transferFailed(
                request_.deviceName +
                " stopped answering while finishing setup. Check the device and try again."))});
        connection_->cancel();  // ends the reader's wait
    }
    // After the join the reader can no longer change box_, so reportOutcome sees a settled
    // outcome.
    reader_.join();
}

// Turns the recorded verdict into the final state. It runs only after awaitVerdict and only when
// the transfer was not cancelled.
void DirectSend::reportOutcome() {
    const auto& name = request_.deviceName;
    const auto outcome = box_.outcome();
    if (const auto* done = std::get_if<InboundStateBox::Completed>(&outcome)) {
        auto warnings = queueWarnings_;
        // Warnings from building the queue come before the device's own, and repeats are removed
        // from the combined list.
        warnings.insert(warnings.end(), done->ack.warnings.begin(), done->ack.warnings.end());
        observer_.transferCompleted(request_.deviceID, lowercasedSet(done->ack.importedNames));
        // The state carries both the number of plug-ins requested and the number the device
        // imported, which can differ.
        setState(TransferState::completed(
            {name, static_cast<std::int64_t>(request_.plugins.size()),
             static_cast<std::int64_t>(done->ack.importedNames.size()), done->ack.totalFilesWritten,
             deduplicatedWarnings(warnings)}));
    } else if (const auto* error = std::get_if<InboundStateBox::RemoteError>(&outcome)) {
        setState(TransferState::failed(error->message));
    } else if (const auto* closed = std::get_if<InboundStateBox::TransportClosed>(&outcome)) {
        setState(TransferState::failed(friendlyTransferError(closed->error, name)));
    } else if (std::holds_alternative<InboundStateBox::RemoteCancel>(outcome)) {
        setState(TransferState::failed("Transfer was cancelled on " + name + "."));
    } else {
        setState(TransferState::failed("Lost connection to " + name + " before setup finished."));
    }
}

// Words an exception from any step. After a cancel it sets no state, since the broken connection
// is then expected.
void DirectSend::handleFailure(const std::exception_ptr& error) {
    if (isCancelled()) {
        return;
    }
    if (readerStarted_) {
        box_.waitForVerdict(kDeviceReasonGrace);
    }
    const auto& name = request_.deviceName;
    // A reason given by the device outranks the local error: if a write fails because the device
    // stopped, the user reads the device's message and not a connection error. Any other outcome
    // falls back to the local error.
    const auto outcome = box_.outcome();
    if (const auto* remote = std::get_if<InboundStateBox::RemoteError>(&outcome)) {
        setState(TransferState::failed(remote->message));
    } else if (std::holds_alternative<InboundStateBox::RemoteCancel>(outcome)) {
        setState(TransferState::failed("Transfer was cancelled on " + name + "."));
    } else {
        setState(TransferState::failed(friendlyTransferError(error, name)));
    }
}

void DirectSend::endWithCancel() {
    // The device also learns of the end when the connection just closes.
    channel_->closeAfterFinalFrame(FrameType::cancel, kCancelNoticeLimit, kCancelDrainLimit);
}

// Can be called twice: after the join the thread is no longer joinable, so the destructor's call
// does nothing once finish has run.
void DirectSend::stopReader() {
    if (reader_.joinable()) {
        reader_.requestStop();
        reader_.join();
    }
}

void DirectSend::finish() {
    std::shared_ptr<TCPConnection> connection;
    {
        std::unique_lock guard(channelLock_);
        // Closing under a cancel that is still telling the device would reset
        // the connection and lose its cancel frame.
        connectionEnded_.wait(guard, [this] { return !endingConnection_; });
        // Copied under the lock and cancelled outside it. The pointer is null if opening the
        // channel failed before it was stored.
        connection = connection_;
    }
    // Closing first unblocks a reader still waiting for a frame.
    if (connection) {
        connection->cancel();
    }
    stopReader();
}

}  // namespace tessavox
