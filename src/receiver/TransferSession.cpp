#include "receiver/TransferSession.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "SharedTransfer/FileStartCodec.hpp"
#include "receiver/ReceiverText.hpp"

namespace tessavox {

namespace TP = TessavoxTransferProtocol;

namespace {

// The sender broke the protocol: answered with an error frame, then ended.
class ProtocolFault : public std::runtime_error {
  public:
    explicit ProtocolFault(const std::string& message) : std::runtime_error(message) {}
};

template <typename Payload>
Payload decodeFrame(const Frame& frame) {
    try {
        if constexpr (std::is_same_v<Payload, TP::FileStartPayload>) {
            return TP::decodeFileStart(frame.payload);  // once per file: the quick reader
        } else {
            return TessavoxFramedChannel::decode<Payload>(frame.payload);
        }
    } catch (const std::exception& e) {
        throw ProtocolFault("Could not read the " + std::string(TP::frameTypeName(frame.type)) +
                            " frame: " + asSentence(e.what()));
    }
}

[[noreturn]] void unexpected(const Frame& frame) {
    throw ProtocolFault("Unexpected " + std::string(TP::frameTypeName(frame.type)) + " frame.");
}

}  // namespace

TransferSession::TransferSession(TessavoxFramedChannel& channel, SafeTreeWriter& plugins,
                                 SafeTreeWriter& library, ReceivedTransfer& result,
                                 PlanRefusal refusePlan)
    : channel_(channel),
      plugins_(plugins),
      library_(library),
      result_(result),
      refusePlan_(std::move(refusePlan)) {}

void TransferSession::run() {
    try {
        for (;;) {
            // A peer that waits for us, for an answer to what it sent, learns
            // of a failed write now rather than after its next frame.
            if (!channel_.inputWaiting()) {
                settleWrites();
            }
            if (handle(channel_.receiveFrame()) == Verdict::finished) {
                break;
            }
        }
    } catch (const ProtocolFault& fault) {
        endWithError(fault.what());
    } catch (const TessavoxChannelError& error) {
        if (error.kind() == TessavoxChannelError::Kind::invalidFrame) {
            endWithError(error.what());
        } else {
            result_.result = ReceivedTransfer::Result::failed;
            result_.message = asSentence(error.what());
        }
    } catch (const std::exception& error) {
        result_.result = ReceivedTransfer::Result::failed;
        result_.message = asSentence(error.what());
    }
    entry_.reset();
    // Whatever the ending, files received whole are written before the
    // result is read.
    (void)writer_.settle();
}

TransferSession::Verdict TransferSession::handle(const Frame& frame) {
    switch (frame.type) {
        case TP::FrameType::plan:
            onPlan(frame);
            return Verdict::keepGoing;
        case TP::FrameType::fileStart:
            onFileStart(frame);
            return Verdict::keepGoing;
        case TP::FrameType::fileChunk:
            onFileChunk(frame);
            return Verdict::keepGoing;
        case TP::FrameType::fileEnd:
            onFileEnd();
            return Verdict::keepGoing;
        case TP::FrameType::complete:
            onComplete(frame);
            return Verdict::finished;
        case TP::FrameType::cancel:
            // The Mac stopped (the user cancelled, or the device is too full).
            result_.result = ReceivedTransfer::Result::cancelled;
            result_.message = "The Mac cancelled the transfer.";
            return Verdict::finished;
        default:
            unexpected(frame);
    }
}

void TransferSession::onPlan(const Frame& frame) {
    if (plan_) {
        unexpected(frame);
    }
    plan_ = decodeFrame<TP::TransferPlanPayload>(frame);
    if (refusePlan_) {
        if (auto refusal = refusePlan_(plan_->totalBytes)) {
            throw ProtocolFault(*refusal);
        }
    }
}

void TransferSession::onFileStart(const Frame& frame) {
    if (!plan_) {
        unexpected(frame);
    }
    if (entry_) {
        throw ProtocolFault("Received a new item before '" + entry_->name + "' ended.");
    }
    const auto start = decodeFrame<TP::FileStartPayload>(frame);
    // The plan's total was checked against the free space; a sender that
    // announces more than it declared must not get past that check.
    if (start.size > plan_->totalBytes - announcedBytes_) {
        throw ProtocolFault("Received more data than the transfer announced.");
    }
    announcedBytes_ += start.size;
    ++entriesStarted_;
    entry_.emplace();
    entry_->name = lastPathComponent(start.relativePath);
    entry_->announcedSize = start.size;
    entry_->mtime = start.mtime;
    prepareEntry(start);
}

void TransferSession::prepareEntry(const TP::FileStartPayload& start) {
    const bool inPlugins = start.root == TP::TransferRoot::plugins;
    SafeTreeWriter& tree = inPlugins ? plugins_ : library_;
    std::vector<std::string> refusals;
    WarningLog refusalLog(refusals);
    auto path = placedEntryPath(tree, start.relativePath, entry_->name, refusalLog);
    if (!path) {
        settleWrites();
        for (auto& refusal : refusals) {
            warnings_.add(std::move(refusal));
        }
        return;
    }
    // Only a small file that stays in the current bundle (or outside any)
    // leaves the trees alone until its end; everything else waits for the
    // files still being written.
    const bool bundleChanges = inPlugins ? bundles_.currentBundle() != path->front()
                                         : bundles_.currentBundle().has_value();
    if (start.isDirectory || start.isSymlink || start.preserveIfExists ||
        start.size > kGatheredFileLimit || bundleChanges) {
        settleWrites();
    }
    if (!inPlugins || bundles_.currentBundle() != path->front()) {
        finishBundle();
    }
    try {
        if (inPlugins) {
            path = bundles_.place(*path, start.isDirectory);
        }
        if (start.isDirectory) {
            tree.makeDirectory(*path);
        } else if (start.isSymlink) {
            placeLink(
                tree,
                {entry_->name, *path, start.symlinkTarget, start.mtime, start.preserveIfExists},
                warnings_);
        } else if (!(start.preserveIfExists && tree.exists(*path))) {
            if (start.size <= kGatheredFileLimit) {
                entry_->gathered = true;
                entry_->tree = &tree;
                entry_->path = *path;
                gatheredBytes_.clear();
            } else {
                entry_->file.emplace(tree.beginFile(*path));
            }
        }
    } catch (const std::system_error& error) {
        entryFailed(error);
    }
}

void TransferSession::onFileChunk(const Frame& frame) {
    if (!entry_) {
        throw ProtocolFault("Received file data without a file start.");
    }
    const std::uint64_t size = frame.payload.size();
    if (size > entry_->announcedSize - entry_->received) {
        throw ProtocolFault("Received more data for '" + entry_->name +
                            "' than its announced size.");
    }
    entry_->received += size;
    result_.bytesReceived += size;
    if (entry_->gathered) {
        gatheredBytes_.append(frame.payload);
    } else if (entry_->file) {
        writeToEntry(frame.payload);
    }
    acknowledgeProgressIfDue();
}

void TransferSession::writeToEntry(std::string_view bytes) {
    try {
        entry_->file->write(bytes);
    } catch (const std::system_error& error) {
        throw ProtocolFault(writeFailure(entry_->name, error));
    }
}

void TransferSession::onFileEnd() {
    if (!entry_) {
        throw ProtocolFault("Received a file end without a file start.");
    }
    if ((entry_->file || entry_->gathered) && entry_->received != entry_->announcedSize) {
        // A file cut short is worse than none: it would look complete.
        entry_->file.reset();
        settleWrites();
        warnings_.add("Skipped '" + entry_->name +
                      "' because it changed on the Mac while it was sent.");
    } else if (entry_->gathered) {
        // The same steps as a streamed file, only all at the end and on the
        // writer's thread.
        writer_.add({entry_->tree, std::move(entry_->path), std::move(gatheredBytes_),
                     entry_->mtime, entry_->name});
        gatheredBytes_ = std::string();
        if (auto failure = writer_.failure()) {
            throw ProtocolFault(*failure);
        }
    }
    if (entry_->file) {
        try {
            entry_->file->commit(entry_->mtime);
            ++result_.filesWritten;
        } catch (const std::system_error& error) {
            entryFailed(error);
        }
    }
    entry_.reset();
    ++entriesCompleted_;
    acknowledgeProgressIfDue();
}

void TransferSession::onComplete(const Frame& frame) {
    if (!plan_) {
        unexpected(frame);
    }
    if (entry_) {
        throw ProtocolFault("Received complete before '" + entry_->name + "' ended.");
    }
    const auto complete = decodeFrame<TP::CompletePayload>(frame);
    settleWrites();
    finishBundle();
    if (complete.totalFilesSent != entriesStarted_) {
        warnings_.add("Received " + std::to_string(entriesStarted_) + " items but the Mac sent " +
                      std::to_string(complete.totalFilesSent) + ".");
    }
    warnings_.finish();
    result_.importedNames = importedBundleNames(plugins_, plan_->pluginBundleNames);
    // ok means every entry arrived and was written or deliberately kept.
    const TP::CompleteAckPayload ack{result_.warnings.empty(), result_.importedNames,
                                     result_.filesWritten, result_.warnings};
    channel_.sendJSON(TP::FrameType::completeAck, ack);
    result_.result = ReceivedTransfer::Result::completed;
}

void TransferSession::acknowledgeProgressIfDue() {
    if (entriesCompleted_ - acknowledgedEntries_ < kProgressAckEveryEntries &&
        result_.bytesReceived - acknowledgedBytes_ < kProgressAckEveryBytes) {
        return;
    }
    acknowledgedEntries_ = entriesCompleted_;
    acknowledgedBytes_ = result_.bytesReceived;
    channel_.sendJSON(TP::FrameType::progressAck,
                      TP::ProgressAckPayload{entriesCompleted_, result_.bytesReceived});
}

void TransferSession::entryFailed(const std::system_error& error) {
    settleWrites();
    if (isStorageExhausted(error)) {
        throw ProtocolFault(writeFailure(entry_->name, error));
    }
    warnings_.add(entryFailureWarning(entry_->name, error));
}

void TransferSession::finishBundle() {
    const auto bundle = bundles_.currentBundle();
    if (!bundle) {
        return;
    }
    settleWrites();
    try {
        bundles_.finish();
    } catch (const std::system_error& error) {
        if (isStorageExhausted(error)) {
            throw ProtocolFault(writeFailure(*bundle, error));
        }
        warnings_.add(entryFailureWarning(*bundle, error));
    }
}

void TransferSession::settleWrites() {
    if (auto failure = writer_.settle()) {
        throw ProtocolFault(*failure);
    }
}

void TransferSession::endWithError(const std::string& message) {
    result_.result = ReceivedTransfer::Result::failed;
    result_.message = message;
    try {
        channel_.closeAfterFinalFrame(TP::FrameType::error,
                                      TP::encodePayload(TP::ErrorPayload{message}),
                                      kErrorNoticeLimit, kErrorDrainLimit);
    } catch (const std::exception&) {
        // The Mac may already be gone; the result says what happened.
    }
}

}  // namespace tessavox
