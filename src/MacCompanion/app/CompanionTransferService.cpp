/*
 * Finds devices on the network, sends plug-ins to the selected one and exports them as a package,
 * keeping the state the window shows. Slow work runs on worker threads, which hand their results
 * back through postTo(), so the service's members are changed without a lock; just SendJob, which
 * both sides touch, has one. Since a report can arrive after its work was replaced, each kind is
 * matched on arrival: browsing by a generation number, sends by the active job, exports by their
 * cancel token. Workers are kept in a list, joined once done, and the destructor cancels and joins
 * the rest.
 */
#include "MacCompanion/app/CompanionTransferService.hpp"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "MacCompanion/app/QtStrings.hpp"
#include "MacCompanion/app/QueuedCall.hpp"
#include "MacCompanion/discovery/LocalNetworkWarning.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/DirectSend.hpp"
#include "MacCompanion/transfer/TransferErrorWording.hpp"
#include "SharedTransfer/Pairing.hpp"

namespace tessavox {

// One send: its thread resolves the endpoint, then runs a DirectSend. The
// DirectSend exists only once resolution is done, so a cancel that comes
// earlier is remembered and stops it before it connects.
struct CompanionTransferService::SendJob {
    // Made after the job, since it holds a weak pointer back to it. DirectSend gets a reference to
    // it, so it is declared before the send and thereby destroyed after it.
    std::unique_ptr<SendObserver> observer;

    // Blocks while the device is told (DirectSend::cancel); never on the
    // main thread except when the service goes away.
    void cancel() {
        // Just the pointer is fetched under the lock. Holding the lock while the device is told
        // would make callers of channel() and isCancelled() wait for the network.
        DirectSend* running = nullptr;
        {
            std::lock_guard guard(lock);
            cancelled = true;
            running = send.get();
        }
        // The send lives as long as the job, and install() makes no new one
        // once cancelled, so it is safe to use outside the lock.
        if (running) {
            running->cancel();
        }
    }
    [[nodiscard]] bool isCancelled() {
        std::lock_guard guard(lock);
        return cancelled;
    }
    // Null until install() has made the send, that is, while the endpoint is still being resolved.
    [[nodiscard]] std::shared_ptr<TessavoxFramedChannel> channel() {
        std::lock_guard guard(lock);
        return send ? send->channel() : nullptr;
    }
    // False when cancelled first; the send is then never made.
    bool install(DirectSendRequest request) {
        // Check and creation share one lock, so a cancel falls on one side or the other: before
        // it, no send is made; after it, cancel() finds the send and stops it.
        std::lock_guard guard(lock);
        if (cancelled) {
            return false;
        }
        send = std::make_unique<DirectSend>(std::move(request), *observer);
        return true;
    }
    // Reads send without the lock because install() set it on this same worker thread and nothing
    // replaces it later.
    void run() { send->run(); }  // only after install() returned true

  private:
    std::mutex lock;
    bool cancelled = false;
    std::unique_ptr<DirectSend> send;
};

// Carries a send's reports to the main thread.
class CompanionTransferService::SendObserver : public DirectSendObserver {
  public:
    // The job owns this observer, so a shared pointer back to the job would form a cycle and
    // neither would be freed.
    SendObserver(QPointer<CompanionTransferService> service, std::weak_ptr<SendJob> job)
        : service_(std::move(service)), job_(std::move(job)) {}

    void stateChanged(const TransferState& state) override {
        post([state](CompanionTransferService& s, const std::shared_ptr<SendJob>& job) {
            s.sendStateChanged(job, state);
        });
    }
    void helloReceived(const std::string& deviceID, const std::set<std::string>& bundles,
                       std::uint64_t freeBytes) override {
        // Captures by value: the arguments are references that may be gone by the time the posted
        // call runs.
        post([=](CompanionTransferService& s, const std::shared_ptr<SendJob>&) {
            s.sendHello(deviceID, bundles, freeBytes);
        });
    }
    void pinRejected() override {
        post([](CompanionTransferService& s, const std::shared_ptr<SendJob>& job) {
            s.sendPinRejected(job);
        });
    }
    void transferCompleted(const std::string& deviceID,
                           const std::set<std::string>& imported) override {
        post([=](CompanionTransferService& s, const std::shared_ptr<SendJob>& job) {
            s.sendCompleted(job, deviceID, imported);
        });
    }
    // Counted even when the job is gone by the time this arrives: a cancelled
    // send whose worker was reaped first would otherwise stay unfinished.
    void finished() {
        postTo(service_, [job = job_](CompanionTransferService& s) { s.sendFinished(job.lock()); });
    }

  private:
    template <typename F>
    void post(F f) {
        // The job is looked up when the call is run, not when it is posted, so a report whose job
        // has been freed in between is dropped.
        postTo(service_, [job = job_, f = std::move(f)](CompanionTransferService& s) {
            if (auto strong = job.lock()) {
                f(s, strong);
            }
        });
    }

    QPointer<CompanionTransferService> service_;
    std::weak_ptr<SendJob> job_;
};

CompanionTransferService::CompanionTransferService(HostEnvironment environment,
                                                   DeviceBrowserFactory browserFactory,
                                                   EndpointResolver resolver, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      browserFactory_(std::move(browserFactory)),
      resolver_(std::move(resolver)) {
    // Single shot: one wait per startBrowsing(), after which the help stays until devices turn up
    // or browsing starts again.
    discoveryHelpTimer_.setSingleShot(true);
    connect(&discoveryHelpTimer_, &QTimer::timeout, this,
            &CompanionTransferService::discoveryHelpDue);
}

CompanionTransferService::~CompanionTransferService() {
    stopBrowsing();
    if (exportCancelToken_) {
        exportCancelToken_->cancel();
    }
    // All jobs are cancelled before the first join, so several sends wind down side by side
    // instead of one after the other. Workers without a job, such as exports, are passed over here
    // and joined below.
    for (auto& w : workers_) {
        if (w.job) {
            w.job->cancel();
        }
    }
    for (auto& w : workers_) {
        // Destroying a std::thread that is still joinable ends the program, so each one has to be
        // joined before workers_ goes.
        if (w.thread.joinable()) {
            w.thread.join();
        }
    }
}

// ---- Discovery -------------------------------------------------------------

void CompanionTransferService::startBrowsing() {
    stopBrowsing();
    setBrowseWarning(std::nullopt);
    setShowDiscoveryHelp(false);

    // Read after stopBrowsing() has raised the counter. A callback that carries 3 is ignored once
    // a later stop has moved the counter to 4, even if it was posted before.
    const auto generation = browseGeneration_;
    const QPointer<CompanionTransferService> self(this);
    try {
        // An unset factory or one that returns null counts as no browser, and the warning is set
        // straight away.
        browser_ = browserFactory_ ? browserFactory_() : nullptr;
        if (browser_) {
            browser_->start(
                [self, generation](BrowserState state, std::optional<BrowseError> error) {
                    postTo(self, [=](CompanionTransferService& s) {
                        if (s.browseGeneration_ == generation) {
                            s.applyBrowserState(state, error);
                        }
                    });
                },
                [self, generation](std::vector<BrowseResult> results) {
                    // Built and sorted here, off the main thread.
                    auto devices = devicesFromResults(results);
                    postTo(self, [generation, devices = std::move(devices)](
                                     CompanionTransferService& s) mutable {
                        if (s.browseGeneration_ == generation) {
                            s.applyResults(std::move(devices));
                        }
                    });
                });
        } else {
            setBrowseWarning(localNetworkWaitingWarning());
        }
    } catch (const std::exception&) {
        // A daemon that is missing or refuses us reads like blocked access.
        browser_.reset();
        setBrowseWarning(localNetworkWaitingWarning());
    }
    // Started even when no browser could be made, so the help appears after the delay in that case
    // too.
    discoveryHelpTimer_.start(helpDelay_);
}

void CompanionTransferService::stopBrowsing() {
    discoveryHelpTimer_.stop();
    // Raised even when no browser exists, so reports already on their way fail the generation
    // check.
    ++browseGeneration_;
    if (browser_) {
        browser_->cancel();
        browser_.reset();
    }
}

void CompanionTransferService::applyBrowserState(BrowserState state,
                                                 const std::optional<BrowseError>& error) {
    // An error gets its own wording and a missing one the general text. States not named here
    // leave the current warning standing.
    switch (state) {
        case BrowserState::failed:
        case BrowserState::waiting:
            setBrowseWarning(error ? friendlyLocalNetworkWarning(*error)
                                   : localNetworkWaitingWarning());
            break;
        case BrowserState::ready:
            setBrowseWarning(std::nullopt);
            break;
        default:
            break;
    }
}

// Takes each result as the complete list, not as an addition. An empty one leaves warning and help
// as they are, since just a found device shows that discovery works.
void CompanionTransferService::applyResults(std::vector<DiscoveredTessavoxDevice> devices) {
    devices_ = std::move(devices);
    Q_EMIT discoveredDevicesChanged();
    if (!devices_.empty()) {
        setBrowseWarning(std::nullopt);
        setShowDiscoveryHelp(false);
    }
    // The selection survives as long as its id is listed. With B selected, a change from A B to A
    // C moves the selection to A, and an empty list clears it.
    const bool stillListed =
        selectedDeviceID_ && std::any_of(devices_.begin(), devices_.end(),
                                         [&](const auto& d) { return d.id == *selectedDeviceID_; });
    if (!stillListed) {
        setSelected(devices_.empty() ? std::nullopt : std::optional(devices_.front().id));
    }
    // Needed even when the id stayed the same, because the device's other details may have changed
    // under it. If setSelected() has just published, the comparison inside keeps this call silent.
    publishSelectedDevice();
}

// Devices may have been found while the timer ran, so the list is looked at again before the help
// is shown.
void CompanionTransferService::discoveryHelpDue() {
    if (devices_.empty()) {
        setShowDiscoveryHelp(true);
    }
}

std::optional<DiscoveredTessavoxDevice> CompanionTransferService::selectedDevice() const {
    if (devices_.empty()) {
        return std::nullopt;
    }
    if (selectedDeviceID_) {
        for (const auto& d : devices_) {
            if (d.id == *selectedDeviceID_) {
                return d;
            }
        }
    }
    // No selection, or an id that is not in the list, falls back to the first device.
    // setSelected() does not check ids against the list, so this case can occur.
    return devices_.front();
}

// An empty string from QML stands for no selection.
void CompanionTransferService::setSelectedDeviceID(const QString& id) {
    setSelected(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
}

void CompanionTransferService::setSelected(std::optional<std::string> id) {
    if (selectedDeviceID_ != id) {
        selectedDeviceID_ = std::move(id);
        Q_EMIT selectedDeviceIDChanged();
    }
    publishSelectedDevice();
}

// Compares with the map last announced, so callers may call this after any change and the signal
// goes out just for a visible difference.
void CompanionTransferService::publishSelectedDevice() {
    QVariantMap now = selectedDeviceVariant();
    if (now != publishedSelectedDevice_) {
        publishedSelectedDevice_ = std::move(now);
        Q_EMIT selectedDeviceChanged();
    }
}

void CompanionTransferService::setBrowseWarning(std::optional<std::string> warning) {
    if (browseWarning_ != warning) {
        browseWarning_ = std::move(warning);
        Q_EMIT browseWarningChanged();
    }
}

void CompanionTransferService::setShowDiscoveryHelp(bool value) {
    if (showDiscoveryHelp_ != value) {
        showDiscoveryHelp_ = value;
        Q_EMIT showDiscoveryHelpChanged();
    }
}

// ---- Sending ---------------------------------------------------------------

void CompanionTransferService::send(const std::vector<DiscoveredMacPlugin>& plugins,
                                    const DiscoveredTessavoxDevice& device,
                                    const std::string& pin) {
    // Returns before cancelTransfer(), so an empty list does not stop a send that is under way.
    if (plugins.empty()) {
        return;
    }
    auto digits = TessavoxTransferProtocol::pinDigits(pin);
    // Counts code points instead of bytes, so a digit that takes several bytes in UTF-8 still
    // counts as one.
    if (text::toUtf32(digits).size() != 4) {
        setTransferState(TransferState::failed("Please enter the 4-digit code shown on your " +
                                               device.model + "."));
        return;
    }
    // Has to come before the connecting state is set, because it ends by setting the state to
    // idle.
    cancelTransfer();
    setTransferState(TransferState::connecting(TransferState::connectingText(device.name)));

    DirectSendRequest request;
    request.plugins = plugins;
    request.environment = environment_;
    request.deviceID = device.id;
    request.deviceName = device.name;
    request.macName = environment_.computerName.empty() ? "Your Mac" : environment_.computerName;
    request.digits = std::move(digits);

    auto job = std::make_shared<SendJob>();
    job->observer = std::make_unique<SendObserver>(QPointer<CompanionTransferService>(this), job);
    // Set before the worker starts, so the first report already finds its job to be the active
    // one.
    activeJob_ = job;
    // Paired with the decrement in sendFinished(). Both ways out of the worker body below call
    // finished(), so the count comes back down after a failed lookup and after an early cancel.
    ++unfinishedSends_;
    // The closure holds a shared pointer to the job, which keeps the job alive while the body
    // runs, even after cancelTransfer() has let go of it.
    startWorker(job, [job, device, resolver = resolver_, request = std::move(request)]() mutable {
        try {
            ResolvedEndpoint endpoint;
            // A device with a fixed endpoint skips the lookup, so it can be reached without a
            // resolver.
            if (device.fixedEndpoint) {
                endpoint = *device.fixedEndpoint;
            } else if (resolver) {
                endpoint = resolver(device.endpoint);
            } else {
                throw std::runtime_error("This computer cannot look up devices on the network.");
            }
            request.host = endpoint.host;
            request.port = endpoint.port;
        } catch (...) {
            // A lookup that fails after a cancel is not reported, since the user has already given
            // up on this send.
            if (!job->isCancelled()) {
                job->observer->stateChanged(TransferState::failed(
                    friendlyTransferError(std::current_exception(), device.name)));
            }
            job->observer->finished();
            return;
        }
        if (job->install(std::move(request))) {
            job->run();
        }
        job->observer->finished();
    });
}

void CompanionTransferService::cancelTransfer() {
    // Cleared before anything else, so late reports of the old send no longer match activeJob_ and
    // cannot overwrite the idle state set below.
    auto job = std::exchange(activeJob_, nullptr);
    if (job) {
        // The device hears a cancel frame while the connection still works and
        // sees it close otherwise; neither may hold up the main thread.
        startWorker(nullptr, [job] { job->cancel(); });
    }
    setTransferState(TransferState::idle());
}

void CompanionTransferService::returnToIdle() {
    // Acts on the two end states alone, so closing a result message cannot hide a send that is
    // still running.
    if (transferState_.is<TransferState::Completed>() || transferState_.is<TransferState::Failed>()) {
        setTransferState(TransferState::idle());
    }
}

std::shared_ptr<TessavoxFramedChannel> CompanionTransferService::activeChannel() const {
    return activeJob_ ? activeJob_->channel() : nullptr;
}

void CompanionTransferService::sendStateChanged(const std::shared_ptr<SendJob>& job,
                                                TransferState state) {
    // A send that was cancelled or replaced no longer matches, so it cannot change what the window
    // shows about the current one.
    if (job == activeJob_) {
        setTransferState(std::move(state));
    }
}

void CompanionTransferService::sendPinRejected(const std::shared_ptr<SendJob>& job) {
    if (job == activeJob_) {
        setShouldClearAndFocusPIN(true);
    }
}

void CompanionTransferService::sendHello(const std::string& deviceID,
                                         const std::set<std::string>& bundles,
                                         std::uint64_t freeBytes) {
    // Recorded without comparing the job with the active one: what a device reports about itself
    // holds whichever send asked. The new set replaces the earlier one for this device.
    installedBundles_[deviceID] = bundles;
    Q_EMIT knownDeviceInstalledBundlesChanged();
    // Zero is not stored, so the last known figure for the device stays.
    if (freeBytes != 0) {
        freeBytes_[deviceID] = freeBytes;
        Q_EMIT knownDeviceFreeBytesChanged();
    }
}

void CompanionTransferService::sendCompleted(const std::shared_ptr<SendJob>& job,
                                             const std::string& deviceID,
                                             const std::set<std::string>& imported) {
    if (job != activeJob_) {
        return;
    }
    // Adds to the set from the hello, or starts an empty one if there was none. Names go in
    // lowercased, so whoever looks for them has to lowercase too.
    auto& known = installedBundles_[deviceID];
    for (const auto& name : imported) {
        known.insert(text::lowercased(name));
    }
    Q_EMIT knownDeviceInstalledBundlesChanged();
}

void CompanionTransferService::sendFinished(const std::shared_ptr<SendJob>& job) {
    // Counted down for stale sends as well. The job may be null here; that matches activeJob_ just
    // when no send is active, so a newer send is left alone.
    --unfinishedSends_;
    if (job == activeJob_) {
        activeJob_.reset();
    }
    // The worker posts finished() before it sets its done flag, so it may not be collected yet;
    // the next reap then takes it.
    reapWorkers();
}

void CompanionTransferService::setTransferState(TransferState state) {
    if (transferState_ != state) {
        transferState_ = std::move(state);
        Q_EMIT transferStateChanged();
    }
}

void CompanionTransferService::setShouldClearAndFocusPIN(bool value) {
    if (shouldClearAndFocusPIN_ != value) {
        shouldClearAndFocusPIN_ = value;
        Q_EMIT shouldClearAndFocusPINChanged();
    }
}

// Gives the same empty set for no device and for a device that has not yet sent a hello.
std::set<std::string> CompanionTransferService::installedBundlesForSelectedDevice() const {
    const auto device = selectedDevice();
    if (!device) {
        return {};
    }
    const auto it = installedBundles_.find(device->id);
    return it == installedBundles_.end() ? std::set<std::string>{} : it->second;
}

// ---- Threads ---------------------------------------------------------------

template <typename Body>
void CompanionTransferService::startWorker(std::shared_ptr<SendJob> job, Body body) {
    // Collecting finished workers at each start keeps the list from growing with every send,
    // cancel and export.
    reapWorkers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([done, body = std::move(body)]() mutable {
        body();
        // Set as the last step, so a reaper that sees true waits just for the thread to exit. The
        // flag is shared between the closure and the Worker entry, so neither depends on the
        // other's lifetime.
        done->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(job), std::move(done)});
}

void CompanionTransferService::reapWorkers() {
    // Joins inside the predicate, because an entry must no longer be joinable when it is erased.
    // Unfinished workers are kept without waiting.
    std::erase_if(workers_, [](Worker& w) {
        if (!w.done->load()) {
            return false;
        }
        w.thread.join();  // its body has returned; this only collects the thread
        return true;
    });
}

// ---- Package export ------------------------------------------------------------

void CompanionTransferService::buildTessavoxPackage(const std::vector<DiscoveredMacPlugin>& plugins,
                                                    const std::filesystem::path& destinationURL,
                                                    PackageExportCompletion completion) {
    // One export is current at a time: starting another cancels the one before it.
    cancelPackageExport();
    const std::uint64_t estimate = deduplicatedTotalBytes(plugins);
    const std::size_t count = plugins.size();
    // Shown before the worker starts, so the window reacts at once. One plug-in reads "1 plug-in",
    // three read "3 plug-ins", and the estimate serves as the total until the first report.
    setExportState(
        true,
        "Preparing " + std::to_string(count) + (count == 1 ? " plug-in" : " plug-ins") + "\u2026",
        0, 0, estimate);
    // Serves twice: it stops the export, and its address tells this export's reports from those of
    // another.
    auto token = std::make_shared<ExportCancelToken>();
    exportCancelToken_ = token;

    PackageExportOptions options;
    options.plugins = plugins;
    options.macName = environment_.computerName.empty() ? "Mac" : environment_.computerName;
    options.destinationURL = destinationURL;
    options.cancelToken = token;
    options.estimatedTotalBytes = estimate;
    options.env = environment_;
    const QPointer<CompanionTransferService> self(this);
    options.onProgress = [self, token](const PackageExportProgress& report) {
        postTo(self, [token, report](CompanionTransferService& s) {
            // Reports of an export that is no longer current are dropped.
            if (s.exportCancelToken_ == token) {
                s.setExportState(true, report.status, report.fraction, report.bytesDone,
                                 report.totalBytes);
            }
        });
    };
    // Passed without a job, as an export is stopped through its token. The outcome carries either
    // the result or the caught exception, since nothing may escape from the thread's body.
    startWorker(
        nullptr, [self, token, options = std::move(options), completion = std::move(completion)] {
            PackageExportOutcome outcome;
            try {
                outcome.result = createTessavoxArchiveSync(options);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            postTo(self,
                   [token, outcome = std::move(outcome), completion](CompanionTransferService& s) {
                       s.exportEnded(token, outcome, completion);
                   });
        });
}

void CompanionTransferService::cancelPackageExport() {
    // Taken out before it is cancelled, so later progress reports no longer match. The window
    // shows the export as over at once, while the worker may still be winding down.
    if (auto token = std::exchange(exportCancelToken_, nullptr)) {
        token->cancel();
    }
    setExportState(false, {}, 0, 0, 0);
}

void CompanionTransferService::exportEnded(const std::shared_ptr<ExportCancelToken>& token,
                                           const PackageExportOutcome& outcome,
                                           const PackageExportCompletion& completion) {
    // Just the current export clears the state. If A was replaced by B, the end of A leaves B's
    // progress alone, yet A's completion and signal still go out.
    if (exportCancelToken_ == token) {
        exportCancelToken_.reset();
        setExportState(false, {}, 0, 0, 0);
    }
    reapWorkers();
    QString path;
    QStringList warnings;
    QString error;
    bool cancelled = false;
    if (outcome.result) {
        path = QString::fromStdString(outcome.result->url.string());
        warnings = qsList(outcome.result->warnings);
    } else {
        // Rethrown to sort the stored exception by type: a cancel sets its own flag and leaves the
        // error text empty, so the receiver can tell it from a failure.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ExportCancelled&) {
            cancelled = true;
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
    }
    // Called ahead of the signal and after the state of a current export has been cleared, so it
    // may start the next export.
    if (completion) {
        completion(outcome);
    }
    Q_EMIT packageExportFinished(path, warnings, error, cancelled);
}

// Compares and announces field by field, so unchanged values send no signal. A slot run directly
// by the first signal still sees the old values of the fields further down.
void CompanionTransferService::setExportState(bool exporting, std::string status, double progress,
                                              std::uint64_t done, std::uint64_t total) {
    if (isExportingPackage_ != exporting) {
        isExportingPackage_ = exporting;
        Q_EMIT isExportingPackageChanged();
    }
    if (exportStatus_ != status) {
        exportStatus_ = std::move(status);
        Q_EMIT exportStatusChanged();
    }
    if (exportProgress_ != progress) {
        exportProgress_ = progress;
        Q_EMIT exportProgressChanged();
    }
    if (exportBytesDone_ != done) {
        exportBytesDone_ = done;
        Q_EMIT exportBytesDoneChanged();
    }
    if (exportTotalBytes_ != total) {
        exportTotalBytes_ = total;
        Q_EMIT exportTotalBytesChanged();
    }
}

}  // namespace tessavox
