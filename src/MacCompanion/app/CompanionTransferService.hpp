#pragma once
// The transfer service the window observes: the devices found on the local
// network, the selected one, and the state of the one direct send that may be
// running, with what is known about each device.
//
// Threads: the service lives on the main thread and every published field
// changes there only. Browser callbacks and sends run on other threads and
// post their effects back with queued calls guarded by a QPointer, so work
// that arrives after the service is gone does nothing. The destructor cancels
// every send and joins every thread the service started; a send's endpoint
// resolution is not interruptible and is waited for.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/discovery/DeviceBrowser.hpp"
#include "MacCompanion/discovery/DiscoveredTessavoxDevice.hpp"
#include "MacCompanion/package/PackageExport.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/transfer/TransferState.hpp"
#include "SharedTransfer/FramedChannel.hpp"

namespace tessavox {

// The transfer state as the window reads it: "state" (the case name) and the
// case's values under their own names.
QVariantMap transferStateToVariant(const TransferState& state);

class CompanionTransferService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList discoveredDevices READ discoveredDevicesVariant NOTIFY
                   discoveredDevicesChanged)
    Q_PROPERTY(QString selectedDeviceID READ selectedDeviceIDString WRITE setSelectedDeviceID NOTIFY
                   selectedDeviceIDChanged)
    // The derived selection: the chosen device if listed, else the first one;
    // an empty map when no device is listed.
    Q_PROPERTY(QVariantMap selectedDevice READ selectedDeviceVariant NOTIFY selectedDeviceChanged)
    Q_PROPERTY(QString browseWarning READ browseWarningString NOTIFY browseWarningChanged)
    Q_PROPERTY(bool showDiscoveryHelp READ showDiscoveryHelp NOTIFY showDiscoveryHelpChanged)
    Q_PROPERTY(QVariantMap transferState READ transferStateVariant NOTIFY transferStateChanged)
    Q_PROPERTY(QVariantMap knownDeviceInstalledBundles READ knownDeviceInstalledBundlesVariant
                   NOTIFY knownDeviceInstalledBundlesChanged)
    Q_PROPERTY(QVariantMap knownDeviceFreeBytes READ knownDeviceFreeBytesVariant NOTIFY
                   knownDeviceFreeBytesChanged)
    Q_PROPERTY(bool shouldClearAndFocusPIN READ shouldClearAndFocusPIN WRITE
                   setShouldClearAndFocusPIN NOTIFY shouldClearAndFocusPINChanged)
    Q_PROPERTY(bool isExportingPackage READ isExportingPackage NOTIFY isExportingPackageChanged)
    Q_PROPERTY(QString exportStatus READ exportStatusString NOTIFY exportStatusChanged)
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(quint64 exportBytesDone READ exportBytesDone NOTIFY exportBytesDoneChanged)
    Q_PROPERTY(quint64 exportTotalBytes READ exportTotalBytes NOTIFY exportTotalBytesChanged)

  public:
    static constexpr std::chrono::milliseconds kDiscoveryHelpDelay{20'000};

    // Null factory or resolver: browsing reports the waiting warning, and a
    // send to a discovered (not addressed) device fails with a sentence.
    CompanionTransferService(HostEnvironment environment, DeviceBrowserFactory browserFactory,
                             EndpointResolver resolver, QObject* parent = nullptr);
    ~CompanionTransferService() override;
    CompanionTransferService(const CompanionTransferService&) = delete;
    CompanionTransferService& operator=(const CompanionTransferService&) = delete;

    // Discovery.
    Q_INVOKABLE void startBrowsing();
    Q_INVOKABLE void stopBrowsing();
    [[nodiscard]] const std::vector<DiscoveredTessavoxDevice>& discoveredDevices() const {
        return devices_;
    }
    [[nodiscard]] const std::optional<std::string>& selectedDeviceID() const {
        return selectedDeviceID_;
    }
    void setSelectedDeviceID(const QString& id);
    // The selected device if listed, else the first one, else none.
    [[nodiscard]] std::optional<DiscoveredTessavoxDevice> selectedDevice() const;
    [[nodiscard]] const std::optional<std::string>& browseWarning() const { return browseWarning_; }
    [[nodiscard]] bool showDiscoveryHelp() const { return showDiscoveryHelp_; }
    // Tests shorten the help delay; takes effect at the next startBrowsing().
    void setDiscoveryHelpDelay(std::chrono::milliseconds delay) { helpDelay_ = delay; }

    // Sending.
    void send(const std::vector<DiscoveredMacPlugin>& plugins,
              const DiscoveredTessavoxDevice& device, const std::string& pin);
    Q_INVOKABLE void cancelTransfer();
    // Back to the device list after a completed or failed send ("Try Again",
    // "Send More Plug-ins"); a running send is left alone.
    Q_INVOKABLE void returnToIdle();
    [[nodiscard]] const TransferState& transferState() const { return transferState_; }
    [[nodiscard]] const std::map<std::string, std::set<std::string>>& knownDeviceInstalledBundles()
        const {
        return installedBundles_;
    }
    [[nodiscard]] const std::map<std::string, std::uint64_t>& knownDeviceFreeBytes() const {
        return freeBytes_;
    }
    // Lower-case bundle names known to be on the selected device.
    [[nodiscard]] std::set<std::string> installedBundlesForSelectedDevice() const;
    [[nodiscard]] bool shouldClearAndFocusPIN() const { return shouldClearAndFocusPIN_; }
    void setShouldClearAndFocusPIN(bool value);
    // The running send's channel, once it has connected; else nullptr.
    [[nodiscard]] std::shared_ptr<TessavoxFramedChannel> activeChannel() const;
    [[nodiscard]] bool hasActiveTransfer() const { return activeJob_ != nullptr; }
    // Sends started and not yet seen to their end on the main thread.
    [[nodiscard]] int unfinishedSendCount() const { return unfinishedSends_; }

    // Package export.
    struct PackageExportOutcome {
        std::optional<PackageExportResult> result;  // set on success
        std::exception_ptr error;                   // otherwise; ExportCancelled after a cancel
    };
    using PackageExportCompletion = std::function<void(const PackageExportOutcome&)>;
    // Cancels a running export and starts this one on a worker thread.
    // `completion` runs on the main thread when the export ends (unless the
    // service is gone by then), as does packageExportFinished.
    void buildTessavoxPackage(const std::vector<DiscoveredMacPlugin>& plugins,
                              const std::filesystem::path& destinationURL,
                              PackageExportCompletion completion = {});
    Q_INVOKABLE void cancelPackageExport();
    [[nodiscard]] bool isExportingPackage() const { return isExportingPackage_; }
    [[nodiscard]] const std::string& exportStatus() const { return exportStatus_; }
    [[nodiscard]] double exportProgress() const { return exportProgress_; }
    [[nodiscard]] quint64 exportBytesDone() const { return exportBytesDone_; }
    [[nodiscard]] quint64 exportTotalBytes() const { return exportTotalBytes_; }
    // The running export's cancel token (also which export is current), or null.
    [[nodiscard]] const std::shared_ptr<ExportCancelToken>& exportCancelToken() const {
        return exportCancelToken_;
    }

    // Property readers for the window.
    [[nodiscard]] QString exportStatusString() const;
    [[nodiscard]] QVariantList discoveredDevicesVariant() const;
    [[nodiscard]] QString selectedDeviceIDString() const;
    [[nodiscard]] QVariantMap selectedDeviceVariant() const;
    [[nodiscard]] QString browseWarningString() const;
    [[nodiscard]] QVariantMap transferStateVariant() const;
    [[nodiscard]] QVariantMap knownDeviceInstalledBundlesVariant() const;
    [[nodiscard]] QVariantMap knownDeviceFreeBytesVariant() const;
    Q_INVOKABLE QStringList installedBundlesForSelectedDeviceList() const;

  Q_SIGNALS:
    void discoveredDevicesChanged();
    void selectedDeviceIDChanged();
    void selectedDeviceChanged();
    void browseWarningChanged();
    void showDiscoveryHelpChanged();
    void transferStateChanged();
    void knownDeviceInstalledBundlesChanged();
    void knownDeviceFreeBytesChanged();
    void shouldClearAndFocusPINChanged();
    void isExportingPackageChanged();
    void exportStatusChanged();
    void exportProgressChanged();
    void exportBytesDoneChanged();
    void exportTotalBytesChanged();
    // An export ended: the package's path and warnings, or the error's
    // sentence (empty after a cancel, with `cancelled` true).
    void packageExportFinished(const QString& path, const QStringList& warnings, const QString& error,
                               bool cancelled);

  private:
    struct SendJob;
    class SendObserver;
    struct Worker {
        std::thread thread;
        std::shared_ptr<SendJob> job;  // null for a cancel worker
        std::shared_ptr<std::atomic<bool>> done;
    };

    void applyBrowserState(BrowserState state, const std::optional<BrowseError>& error);
    void applyResults(std::vector<DiscoveredTessavoxDevice> devices);
    void discoveryHelpDue();
    void setBrowseWarning(std::optional<std::string> warning);
    void setShowDiscoveryHelp(bool value);
    void setSelected(std::optional<std::string> id);
    void publishSelectedDevice();
    void setTransferState(TransferState state);
    // Effects a send posts; dropped when the send is no longer the active one.
    void sendStateChanged(const std::shared_ptr<SendJob>& job, TransferState state);
    void sendPinRejected(const std::shared_ptr<SendJob>& job);
    void sendCompleted(const std::shared_ptr<SendJob>& job, const std::string& deviceID,
                       const std::set<std::string>& imported);
    void sendHello(const std::string& deviceID, const std::set<std::string>& bundles,
                   std::uint64_t freeBytes);
    void sendFinished(const std::shared_ptr<SendJob>& job);
    void setExportState(bool exporting, std::string status, double progress, std::uint64_t done,
                        std::uint64_t total);
    void exportEnded(const std::shared_ptr<ExportCancelToken>& token, const PackageExportOutcome& outcome,
                     const PackageExportCompletion& completion);
    template <typename Body>
    void startWorker(std::shared_ptr<SendJob> job, Body body);
    void reapWorkers();

    HostEnvironment environment_;
    DeviceBrowserFactory browserFactory_;
    EndpointResolver resolver_;

    std::vector<DiscoveredTessavoxDevice> devices_;
    std::optional<std::string> selectedDeviceID_;
    // What selectedDeviceChanged last announced, to signal real changes only.
    QVariantMap publishedSelectedDevice_;
    std::optional<std::string> browseWarning_;
    bool showDiscoveryHelp_ = false;
    std::unique_ptr<DeviceBrowser> browser_;
    // Bumped by every start and stop so late posts of an old browser are dropped.
    std::uint64_t browseGeneration_ = 0;
    QTimer discoveryHelpTimer_;
    std::chrono::milliseconds helpDelay_ = kDiscoveryHelpDelay;

    TransferState transferState_;
    std::map<std::string, std::set<std::string>> installedBundles_;
    std::map<std::string, std::uint64_t> freeBytes_;
    bool shouldClearAndFocusPIN_ = false;
    std::shared_ptr<SendJob> activeJob_;  // the running send (task and channel)
    int unfinishedSends_ = 0;
    std::vector<Worker> workers_;

    bool isExportingPackage_ = false;
    std::string exportStatus_;
    double exportProgress_ = 0;
    std::uint64_t exportBytesDone_ = 0;
    std::uint64_t exportTotalBytes_ = 0;
    std::shared_ptr<ExportCancelToken> exportCancelToken_;
};

}  // namespace tessavox
