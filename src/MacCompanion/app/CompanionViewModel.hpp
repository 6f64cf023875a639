#pragma once
// The one observable object behind the main window: the compatible and
// incompatible plug-in lists, the scan and check flags, the user's selection
// and folders, and the imports of dropped installers.
//
// Threads: the view model lives on the main thread and every field changes
// there only. Scans, protection checks, unpacking, folder measuring and
// receipt look-ups run on threads of their own and post their results back
// with queued calls guarded by a QPointer. A rescan bumps `scanGeneration`;
// results and detections of older scans are dropped when they arrive. The
// destructor stops the protection checks early and waits for every thread it
// started; results that arrive after that are dropped.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MacCompanion/app/CompanionBackgroundWork.hpp"
#include "MacCompanion/app/CompanionFolderChooser.hpp"
#include "MacCompanion/app/CompanionPluginListModel.hpp"
#include "MacCompanion/catalogue/PluginRecords.hpp"
#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/StopFlag.hpp"
#include "MacCompanion/platform/WorkerThreads.hpp"

namespace tessavox {

struct CompanionBannerMessage {
    std::string text;
    bool isError = false;

    bool operator==(const CompanionBannerMessage&) const = default;
};

class CompanionViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList compatiblePlugins READ compatiblePluginsVariant NOTIFY
                   compatiblePluginsChanged)
    Q_PROPERTY(QVariantList incompatiblePlugins READ incompatiblePluginsVariant NOTIFY
                   incompatiblePluginsChanged)
    Q_PROPERTY(tessavox::CompanionPluginListModel* compatibleModel READ compatibleModel CONSTANT)
    Q_PROPERTY(
        tessavox::CompanionPluginListModel* incompatibleModel READ incompatibleModel CONSTANT)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isCheckingCompatibility READ isCheckingCompatibility NOTIFY
                   isCheckingCompatibilityChanged)
    Q_PROPERTY(bool isUnpackingDrop READ isUnpackingDrop NOTIFY isUnpackingDropChanged)
    // Empty when there is none.
    Q_PROPERTY(
        QString dropStatusMessage READ dropStatusMessageString NOTIFY dropStatusMessageChanged)
    // {text, isError}; an empty map when there is none.
    Q_PROPERTY(QVariantMap bannerMessage READ bannerMessageVariant NOTIFY bannerMessageChanged)

  public:
    static constexpr std::string_view kAddedBannerSuffix =
        " \u2014 ready to send to your iPad or iPhone!";
    static constexpr std::string_view kNothingCompatibleBanner =
        "These plug-ins aren't compatible with iPad or iPhone.";
    static constexpr std::string_view kCustomFolderMessage =
        "Pick any extra preset, wavetable, or sample folder you want to include. Folders inside "
        "macOS "
        "Library keep their exact structure.";

    // Starts nothing; the window starts the first scan when it appears. A null
    // chooser makes addCustomPresetFolder do nothing.
    CompanionViewModel(HostEnvironment environment, std::shared_ptr<CompanionFolderChooser> chooser,
                       QObject* parent = nullptr);
    CompanionViewModel(HostEnvironment environment, CompanionBackgroundWork work,
                       std::shared_ptr<CompanionFolderChooser> chooser, QObject* parent = nullptr);
    ~CompanionViewModel() override;
    CompanionViewModel(const CompanionViewModel&) = delete;
    CompanionViewModel& operator=(const CompanionViewModel&) = delete;

    // Scanning.
    Q_INVOKABLE void scanMac();
    // Moves the plug-in to the incompatible list as protected; nothing when it
    // is not listed as compatible.
    void markPluginIncompatible(const std::string& id, const std::string& reason);

    // Selection.
    void toggleSelection(const std::string& id);
    void setAllSelected(bool selected, CompanionPluginFilter filter,
                        const std::optional<std::string>& vendor, std::string_view query);
    [[nodiscard]] std::vector<DiscoveredMacPlugin> selectedPlugins() const;
    [[nodiscard]] int sharedSelectedCount(const std::string& folderID) const;

    // Dropped installers, custom folders, receipts.
    void importDroppedFiles(const std::vector<std::filesystem::path>& urls);
    void addCustomPresetFolder(const std::string& pluginID);
    [[nodiscard]] static std::string mapCustomFolderDestination(const HostEnvironment& environment,
                                                                const std::filesystem::path& url,
                                                                const DiscoveredMacPlugin& plugin);
    void toggleAsset(const std::string& pluginID, const std::string& assetID);
    void enrichReceiptAssetsIfNeeded(const std::string& pluginID);

    // The window's banner line: set by the window's own actions (saving,
    // sharing), cleared by its dismiss button.
    void setBannerMessage(std::optional<CompanionBannerMessage> message);
    Q_INVOKABLE void dismissBanner() { setBannerMessage(std::nullopt); }
    [[nodiscard]] const HostEnvironment& environment() const { return environment_; }

    // At termination: deletes the staging folders of imported installers.
    Q_INVOKABLE void cleanupTemporaryFiles();

    // State.
    [[nodiscard]] const std::vector<DiscoveredMacPlugin>& compatiblePlugins() const {
        return compatible_;
    }
    [[nodiscard]] const std::vector<DiscoveredMacPlugin>& incompatiblePlugins() const {
        return incompatible_;
    }
    [[nodiscard]] bool isScanning() const { return isScanning_; }
    [[nodiscard]] bool isCheckingCompatibility() const { return isCheckingCompatibility_; }
    [[nodiscard]] bool isUnpackingDrop() const { return isUnpackingDrop_; }
    [[nodiscard]] const std::optional<std::string>& dropStatusMessage() const {
        return dropStatusMessage_;
    }
    [[nodiscard]] const std::optional<CompanionBannerMessage>& bannerMessage() const {
        return bannerMessage_;
    }
    [[nodiscard]] const std::vector<std::filesystem::path>& temporaryStagingDirs() const {
        return stagingDirs_;
    }
    [[nodiscard]] int scanGeneration() const { return scanGeneration_; }
    [[nodiscard]] const std::set<std::string>& receiptCheckedIDs() const {
        return receiptCheckedIDs_;
    }
    // Background tasks whose result has not yet been taken on the main thread
    // (tests wait on it).
    [[nodiscard]] int pendingBackgroundResults() const { return pendingResults_; }

    // The same for the window, with ids and texts as QStrings.
    [[nodiscard]] CompanionPluginListModel* compatibleModel() { return &compatibleModel_; }
    [[nodiscard]] CompanionPluginListModel* incompatibleModel() { return &incompatibleModel_; }
    [[nodiscard]] QVariantList compatiblePluginsVariant() const;
    [[nodiscard]] QVariantList incompatiblePluginsVariant() const;
    [[nodiscard]] QString dropStatusMessageString() const;
    [[nodiscard]] QVariantMap bannerMessageVariant() const;
    Q_INVOKABLE void toggleSelection(const QString& id);
    // `filter` is the raw value ("All", "Instruments", ...); an empty vendor is none.
    Q_INVOKABLE void setAllSelected(bool selected, const QString& filter, const QString& vendor,
                                    const QString& query);
    Q_INVOKABLE QVariantList selectedPluginsVariant() const;
    Q_INVOKABLE int sharedSelectedCount(const QString& folderID) const;
    Q_INVOKABLE void importDroppedFiles(const QStringList& paths);
    Q_INVOKABLE void addCustomPresetFolder(const QString& pluginID);
    Q_INVOKABLE void toggleAsset(const QString& pluginID, const QString& assetID);
    Q_INVOKABLE void enrichReceiptAssetsIfNeeded(const QString& pluginID);

  Q_SIGNALS:
    void compatiblePluginsChanged();
    void incompatiblePluginsChanged();
    void isScanningChanged();
    void isCheckingCompatibilityChanged();
    void isUnpackingDropChanged();
    void dropStatusMessageChanged();
    void bannerMessageChanged();

  private:
    struct Verification {
        int generation = 0;
        StopSource stop;
    };
    struct ImportOutcome {
        std::vector<DiscoveredMacPlugin> plugins;
        std::vector<std::filesystem::path> stagingDirs;
        std::vector<std::string> errors;
    };

    void startBackgroundPaceVerification(const std::vector<DiscoveredMacPlugin>& plugins,
                                         int generation);
    void scanDelivered(int generation, std::optional<InstalledScanResult> result);
    void verificationEnded(std::uint64_t verification);
    void importEnded(std::uint64_t import, ImportOutcome outcome);
    void setImportStatus(std::uint64_t import, std::string status);
    void customFolderMeasured(const std::string& pluginID, const std::filesystem::path& url,
                              const FolderStatistics& stats);
    void receiptAssetsFound(const std::string& pluginID,
                            std::vector<DiscoveredAssetFolder> folders);
    DiscoveredMacPlugin* findCompatible(const std::string& id);
    // Starts `body` on a worker; `pendingResults_` counts it until its
    // result has been taken on the main thread (or dropped there).
    template <typename Body>
    void startBackground(Body body);
    void backgroundResultTaken();

    void setCompatible(std::vector<DiscoveredMacPlugin> plugins);
    void setIncompatible(std::vector<DiscoveredMacPlugin> plugins);
    void publishCompatible();
    void publishIncompatible();
    void setScanning(bool value);
    void setCheckingCompatibility(bool value);
    void setUnpackingDrop(bool value);
    void setDropStatusMessage(std::optional<std::string> message);

    HostEnvironment environment_;
    CompanionBackgroundWork work_;
    std::shared_ptr<CompanionFolderChooser> chooser_;

    std::vector<DiscoveredMacPlugin> compatible_;
    std::vector<DiscoveredMacPlugin> incompatible_;
    CompanionPluginListModel compatibleModel_;
    CompanionPluginListModel incompatibleModel_;
    bool isScanning_ = false;
    bool isCheckingCompatibility_ = false;
    bool isUnpackingDrop_ = false;
    std::optional<std::string> dropStatusMessage_;
    std::optional<CompanionBannerMessage> bannerMessage_;
    std::vector<std::filesystem::path> stagingDirs_;
    int scanGeneration_ = 0;
    // The running protection checks (the handle a rescan cancels), by number.
    std::map<std::uint64_t, Verification> verifications_;
    std::uint64_t nextVerification_ = 0;
    std::set<std::string> receiptCheckedIDs_;
    // The status line of each running import, by number; the newest one shows.
    std::map<std::uint64_t, std::string> importStatus_;
    std::uint64_t nextImport_ = 0;
    int pendingResults_ = 0;

    // Last member: destroyed first, so every thread has ended before the
    // fields it might post to go away.
    WorkerThreads workers_;
};

}  // namespace tessavox
