#pragma once
// The main window's own state and actions: the picker's search, filters and
// keyboard highlight, the open folder lists, the code field, the drop hover,
// and the window's actions (send, save, share, import). The QML only draws it.
//
// Threads: main thread only. It observes the view model and the transfer
// service, which outlive it.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

#include "ui/PlatformServices.hpp"
#include "ui/PluginFilterModel.hpp"
#include "ui/ScreenReaderAnnouncements.hpp"

namespace tessavox {
class CompanionViewModel;
class CompanionTransferService;
}  // namespace tessavox

namespace tessavox::ui {

class CompanionContentState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with its view model and transfer service.")

    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // Raw value: "All", "Instruments", "Effects", "Other".
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    // Empty: all vendors.
    Q_PROPERTY(QString selectedVendor READ selectedVendor WRITE setSelectedVendor NOTIFY selectedVendorChanged)
    // Open cards: plug-in id -> true.
    Q_PROPERTY(QVariantMap expandedPluginIDs READ expandedPluginIDs NOTIFY expandedPluginIDsChanged)
    Q_PROPERTY(bool showIncompatible READ showIncompatible WRITE setShowIncompatible NOTIFY showIncompatibleChanged)
    Q_PROPERTY(QString pinInput READ pinInput WRITE setPinInput NOTIFY pinInputChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(QString highlightedPluginID READ highlightedPluginID NOTIFY highlightedPluginIDChanged)
    // Row of the highlighted plug-in in `filteredCompatible`, -1 when none is listed.
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedRowChanged)
    Q_PROPERTY(tessavox::ui::ScreenReaderAnnouncements* announcements READ announcements CONSTANT)

    Q_PROPERTY(tessavox::ui::PluginFilterModel* filteredCompatible READ filteredCompatible CONSTANT)
    // [{name, count, label}], sorted by name.
    Q_PROPERTY(QVariantList availableVendors READ availableVendors NOTIFY availableVendorsChanged)
    Q_PROPERTY(bool hasUnclassifiedPlugins READ hasUnclassifiedPlugins NOTIFY hasUnclassifiedPluginsChanged)
    Q_PROPERTY(QStringList visibleFilters READ visibleFilters NOTIFY hasUnclassifiedPluginsChanged)
    Q_PROPERTY(QString emptyListTitle READ emptyListTitle NOTIFY searchTextChanged)
    Q_PROPERTY(QString incompatibleHeader READ incompatibleHeader NOTIFY incompatibleHeaderChanged)

    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString summaryDetail READ summaryDetail NOTIFY selectionChanged)
    Q_PROPERTY(QString exportDescription READ exportDescription NOTIFY selectionChanged)
    Q_PROPERTY(QString sendButtonLabel READ sendButtonLabel NOTIFY selectionChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    // Lower-case bundle names known to be on the selected device -> true.
    Q_PROPERTY(QVariantMap bundlesOnSelectedDevice READ bundlesOnSelectedDevice NOTIFY deviceInfoChanged)
    // The selected device's model for the "On …" badge, "iPad" when none.
    Q_PROPERTY(QString deviceModel READ deviceModel NOTIFY deviceInfoChanged)
    Q_PROPERTY(bool canOpenLocalNetworkSettings READ canOpenLocalNetworkSettings CONSTANT)
    // Device id -> "Ready to receive" / "Ready · … free".
    Q_PROPERTY(QVariantMap deviceStatusTexts READ deviceStatusTexts NOTIFY deviceInfoChanged)
    // Lower-case folder id -> "Shared by N selected (counted once)", for folders
    // that two or more selected plug-ins include.
    Q_PROPERTY(QVariantMap sharedFolderTexts READ sharedFolderTexts NOTIFY sharedFolderTextsChanged)

  public:
    CompanionContentState(CompanionViewModel& viewModel, CompanionTransferService& transfer,
                          PlatformServices& services, QObject* parent = nullptr);
    ~CompanionContentState() override;

    [[nodiscard]] QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    [[nodiscard]] QString filter() const { return filter_; }
    void setFilter(const QString& raw);
    [[nodiscard]] QString selectedVendor() const { return selectedVendor_; }
    void setSelectedVendor(const QString& vendor);
    [[nodiscard]] QVariantMap expandedPluginIDs() const;
    [[nodiscard]] bool showIncompatible() const { return showIncompatible_; }
    void setShowIncompatible(bool show);
    [[nodiscard]] QString pinInput() const { return pinInput_; }
    // Keeps decimal digits only (as ASCII), at most four.
    void setPinInput(const QString& text);
    [[nodiscard]] bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    [[nodiscard]] QString highlightedPluginID() const { return highlightedPluginID_; }
    [[nodiscard]] int highlightedRow() const { return highlightedRow_; }
    [[nodiscard]] ScreenReaderAnnouncements* announcements() { return announcements_.get(); }

    [[nodiscard]] PluginFilterModel* filteredCompatible() { return &filtered_; }
    [[nodiscard]] QVariantList availableVendors() const { return vendors_; }
    [[nodiscard]] bool hasUnclassifiedPlugins() const { return hasUnclassified_; }
    [[nodiscard]] QStringList visibleFilters() const;
    [[nodiscard]] QString emptyListTitle() const;
    [[nodiscard]] QString incompatibleHeader() const;
    [[nodiscard]] int selectedCount() const { return selectedCount_; }
    [[nodiscard]] QString summaryTitle() const;
    [[nodiscard]] QString summaryDetail() const;
    [[nodiscard]] QString exportDescription() const;
    [[nodiscard]] QString sendButtonLabel() const;
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] QVariantMap bundlesOnSelectedDevice() const { return bundlesOnDevice_; }
    [[nodiscard]] QString deviceModel() const;
    [[nodiscard]] bool canOpenLocalNetworkSettings() const;
    [[nodiscard]] QVariantMap deviceStatusTexts() const { return deviceStatusTexts_; }
    [[nodiscard]] QVariantMap sharedFolderTexts() const { return sharedFolderTexts_; }

    // Picker actions.
    Q_INVOKABLE void selectAllVisible();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE bool isExpanded(const QString& pluginID) const;
    Q_INVOKABLE void toggleExpanded(const QString& pluginID);
    // Moves the keyboard highlight; returns the row to centre in the list, or
    // -1 when the list should not scroll.
    Q_INVOKABLE int moveHighlight(int delta);
    // Highlights the plug-in listed at `row` (clamped); returns the row, or -1
    // when the list is empty.
    Q_INVOKABLE int highlightRow(int row);
    // Space: toggles the highlighted plug-in; false when none is highlighted.
    Q_INVOKABLE bool toggleHighlighted();
    Q_INVOKABLE void addCustomFolder(const QString& pluginID);
    Q_INVOKABLE void toggleSelection(const QString& pluginID);
    Q_INVOKABLE void toggleFolder(const QString& pluginID, const QString& folderID);

    // Texts of one row, built from its values.
    Q_INVOKABLE QString folderButtonLabel(int includedFolders, int folderCount) const;
    Q_INVOKABLE QString sharedByText(const QString& folderID) const;
    Q_INVOKABLE QString deviceStatusText(const QString& deviceID) const;
    Q_INVOKABLE QString vendorLabel() const;
    Q_INVOKABLE QString sendingTitle(const QString& deviceName) const;
    Q_INVOKABLE QString completedTitle(qlonglong importedCount, const QString& deviceName) const;
    // From the completed transfer state's values.
    Q_INVOKABLE QString completionSummary(const QVariantMap& state) const;
    Q_INVOKABLE QString speedText(double mbPerSecond) const;
    Q_INVOKABLE QString byteProgressText(qulonglong done, qulonglong total) const;
    Q_INVOKABLE QString percentText(double progress) const;

    // Transfer card.
    Q_INVOKABLE void triggerDirectSend();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void sendMore();
    Q_INVOKABLE void openLocalNetworkSettings();
    // Shown under the Local Network warning and help where the system has no
    // such setting; empty elsewhere.
    Q_INVOKABLE QString localNetworkAdvice() const;

    // Export card.
    Q_INVOKABLE void savePackageFile();
    Q_INVOKABLE void shareViaAirDrop();

    // Installers.
    Q_INVOKABLE void openInstallerPanel();
    // One import per file URL, in order; false (and nothing imported) when
    // none of them is a local file.
    Q_INVOKABLE bool handleFileDrop(const QList<QUrl>& urls);

  Q_SIGNALS:
    void searchTextChanged();
    void filterChanged();
    void selectedVendorChanged();
    void expandedPluginIDsChanged();
    void showIncompatibleChanged();
    void pinInputChanged();
    void isDropTargetedChanged();
    void highlightedPluginIDChanged();
    void highlightedRowChanged();
    void availableVendorsChanged();
    void hasUnclassifiedPluginsChanged();
    void incompatibleHeaderChanged();
    void selectionChanged();
    void canSendChanged();
    void deviceInfoChanged();
    void sharedFolderTextsChanged();
    // The code field should take the keyboard focus (a wrong code, Try Again).
    void pinFocusRequested();

  private:
    void compatibleListChanged();
    void applyFilters();
    void refreshDeviceInfo();
    void shouldClearPinChanged();
    void setHighlighted(const QString& id);
    void updateHighlightedRow();
    void updateSendAvailability();
    void keepAwakeWhileBusy();

    CompanionViewModel& viewModel_;
    CompanionTransferService& transfer_;
    PlatformServices& services_;

    QString searchText_;
    QString filter_ = QStringLiteral("All");
    QString selectedVendor_;
    QSet<QString> expanded_;
    bool showIncompatible_ = false;
    QString pinInput_;
    bool isDropTargeted_ = false;
    QString highlightedPluginID_;
    int highlightedRow_ = -1;

    PluginFilterModel filtered_;
    QVariantList vendors_;
    bool hasUnclassified_ = false;
    int selectedCount_ = 0;
    std::uint64_t selectedBytes_ = 0;
    bool canSend_ = false;
    QVariantMap bundlesOnDevice_;
    QString deviceModel_;
    QVariantMap deviceStatusTexts_;
    QVariantMap sharedFolderTexts_;
    std::unique_ptr<SleepInhibition> awake_;
    std::unique_ptr<ScreenReaderAnnouncements> announcements_;
};

}  // namespace tessavox::ui
