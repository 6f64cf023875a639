/*
 * Holds the state behind the companion's main content: filters, PIN, highlight, expanded rows,
 * selection totals and device texts. Changes in the view model and the transfer service arrive as
 * signals, are worked into cached values, and go on to the interface only when a cached value
 * differs. User actions take the other way, through this object to the view model, the transfer
 * service or the platform's panels. Sending depends on selection, PIN and device together, so a
 * change to one of them leads to the same availability check. Panel and package callbacks can
 * arrive after this object has gone and therefore hold a guarded pointer to it.
 */
#include "ui/CompanionContentState.hpp"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>

#include "MacCompanion/app/CompanionTransferService.hpp"
#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/app/QtStrings.hpp"
#include "MacCompanion/catalogue/PluginLists.hpp"
#include "MacCompanion/package/ExportCancelToken.hpp"
#include "MacCompanion/package/PackageExport.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/TransferQueue.hpp"
#include "SharedTransfer/Pairing.hpp"
#include "ui/CompanionTexts.hpp"

namespace tessavox::ui {
namespace {


// These two are raw filter values as well as labels: setFilter parses them and
// compatibleListChanged compares against them, so changing the wording also changes the filter
// logic.
const QString kOther = QStringLiteral("Other");
const QString kAll = QStringLiteral("All");

// An exception_ptr can only be read by rethrowing it, and it must not be null. The fixed sentence
// covers thrown objects that do not derive from std::exception.
std::string errorSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Could not create .tessavox package.";
    }
}

void setBanner(CompanionViewModel& viewModel, std::string text, bool isError) {
    viewModel.setBannerMessage(CompanionBannerMessage{std::move(text), isError});
}

// Tells a user's own cancel from a real failure, so that callers can stay silent about it. As with
// errorSentence, the pointer must hold an exception; callers ask only when the outcome has no
// result.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ExportCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The view model, the transfer service and the platform services are used long after construction,
// so they must outlive this object.
CompanionContentState::CompanionContentState(CompanionViewModel& viewModel, CompanionTransferService& transfer,
                                             PlatformServices& services, QObject* parent)
    : QObject(parent), viewModel_(viewModel), transfer_(transfer), services_(services) {
    filtered_.setPluginSource(viewModel_.compatibleModel());
    connect(&viewModel_, &CompanionViewModel::compatiblePluginsChanged, this,
            &CompanionContentState::compatibleListChanged);
    connect(&viewModel_, &CompanionViewModel::incompatiblePluginsChanged, this,
            &CompanionContentState::incompatibleHeaderChanged);
    connect(&transfer_, &CompanionTransferService::selectedDeviceChanged, this,
            &CompanionContentState::refreshDeviceInfo);
    connect(&transfer_, &CompanionTransferService::knownDeviceInstalledBundlesChanged, this,
            &CompanionContentState::refreshDeviceInfo);
    connect(&transfer_, &CompanionTransferService::knownDeviceFreeBytesChanged, this,
            &CompanionContentState::refreshDeviceInfo);
    connect(&transfer_, &CompanionTransferService::discoveredDevicesChanged, this,
            &CompanionContentState::refreshDeviceInfo);
    connect(&transfer_, &CompanionTransferService::shouldClearAndFocusPINChanged, this,
            &CompanionContentState::shouldClearPinChanged);
    connect(&transfer_, &CompanionTransferService::transferStateChanged, this,
            &CompanionContentState::keepAwakeWhileBusy);
    connect(&transfer_, &CompanionTransferService::isExportingPackageChanged, this,
            &CompanionContentState::keepAwakeWhileBusy);
    // The row moves with every filter, rescan or late detection.
    connect(&filtered_, &PluginFilterModel::rowsInserted, this, &CompanionContentState::updateHighlightedRow);
    connect(&filtered_, &PluginFilterModel::rowsRemoved, this, &CompanionContentState::updateHighlightedRow);
    connect(&filtered_, &PluginFilterModel::rowsMoved, this, &CompanionContentState::updateHighlightedRow);
    connect(&filtered_, &PluginFilterModel::modelReset, this, &CompanionContentState::updateHighlightedRow);
    connect(&filtered_, &PluginFilterModel::layoutChanged, this, &CompanionContentState::updateHighlightedRow);
    // The signals report only later changes, so both refreshes run once by hand to pick up what is
    // already there. The announcements object receives *this and is made last, when the cached
    // values are filled.
    compatibleListChanged();
    refreshDeviceInfo();
    announcements_ = std::make_unique<ScreenReaderAnnouncements>(viewModel_, transfer_, *this);
}

CompanionContentState::~CompanionContentState() = default;

// The list is filtered before the signal goes out, so a listener that reads the rows in response
// already sees the new result. The filter and vendor setters keep the same order.
void CompanionContentState::setSearchText(const QString& text) {
    if (text == searchText_) {
        return;
    }
    searchText_ = text;
    applyFilters();
    Q_EMIT searchTextChanged();
}

// A raw value that does not parse is ignored without a signal, and the previous filter stays in
// force.
void CompanionContentState::setFilter(const QString& raw) {
    if (raw == filter_ || !companionPluginFilterFromRawValue(raw.toStdString())) {
        return;
    }
    filter_ = raw;
    applyFilters();
    Q_EMIT filterChanged();
}

// An empty vendor means no vendor restriction; applyFilters turns it into nullopt and vendorLabel
// into "All Vendors".
void CompanionContentState::setSelectedVendor(const QString& vendor) {
    if (vendor == selectedVendor_) {
        return;
    }
    selectedVendor_ = vendor;
    applyFilters();
    Q_EMIT selectedVendorChanged();
}

// A map used as a set: an id that is present is expanded, and the value is always true.
QVariantMap CompanionContentState::expandedPluginIDs() const {
    QVariantMap ids;
    for (const auto& id : expanded_) {
        ids.insert(id, true);
    }
    return ids;
}

void CompanionContentState::setShowIncompatible(bool show) {
    if (show == showIncompatible_) {
        return;
    }
    showIncompatible_ = show;
    Q_EMIT showIncompatibleChanged();
}

// Keeps at most four characters of what pinDigits returns. If "1234" is stored and pinDigits
// passes "12345" through whole, the cut gives "1234" again: the signal still goes out because the
// text differs, but availability is not worked out anew.
void CompanionContentState::setPinInput(const QString& text) {
    const QString digits = qs(TessavoxTransferProtocol::pinDigits(text.toStdString())).left(4);
    const bool changed = digits != pinInput_;
    pinInput_ = digits;
    // Also when the value stays: the field still shows the rejected text and
    // must be told to show the filtered one.
    if (changed || digits != text) {
        Q_EMIT pinInputChanged();
    }
    if (changed) {
        updateSendAvailability();
    }
}

void CompanionContentState::setDropTargeted(bool targeted) {
    if (targeted == isDropTargeted_) {
        return;
    }
    isDropTargeted_ = targeted;
    Q_EMIT isDropTargetedChanged();
}

// "Other" is offered only while some plug-in has an unknown category; compatibleListChanged keeps
// that flag current.
QStringList CompanionContentState::visibleFilters() const {
    QStringList filters{kAll, QStringLiteral("Instruments"), QStringLiteral("Effects")};
    if (hasUnclassified_) {
        filters << kOther;
    }
    return filters;
}

// The ui:: prefix is needed: inside the class the bare name finds this member and hides the free
// function that builds the text. The same holds for the other wrappers that carry the name of
// their text function.
QString CompanionContentState::emptyListTitle() const { return qs(ui::emptyListTitle(searchText_.toStdString())); }

QString CompanionContentState::incompatibleHeader() const {
    return qs(incompatibleSectionHeader(viewModel_.incompatiblePlugins().size()));
}

// Title, detail, export text and send label all read the cached count, and two of them the cached
// bytes, so they are current once compatibleListChanged has emitted selectionChanged.
QString CompanionContentState::summaryTitle() const {
    return qs(selectionSummaryTitle(static_cast<std::size_t>(selectedCount_)));
}

QString CompanionContentState::summaryDetail() const {
    return qs(selectionSummaryDetail(static_cast<std::size_t>(selectedCount_), selectedBytes_));
}

QString CompanionContentState::exportDescription() const {
    return qs(ui::exportDescription(static_cast<std::size_t>(selectedCount_), selectedBytes_));
}

QString CompanionContentState::sendButtonLabel() const {
    return qs(ui::sendButtonLabel(static_cast<std::size_t>(selectedCount_)));
}

bool CompanionContentState::canSend() const { return canSend_; }

QString CompanionContentState::deviceModel() const { return deviceModel_; }

bool CompanionContentState::canOpenLocalNetworkSettings() const { return services_.canOpenLocalNetworkSettings(); }

QString CompanionContentState::localNetworkAdvice() const {
    return QString::fromStdString(services_.localNetworkAdviceWithoutPrivacySetting());
}

// Passes the same filter, vendor and search text that applyFilters gives the list, so the
// selection follows what the user has narrowed it to.
void CompanionContentState::selectAllVisible() {
    viewModel_.setAllSelected(true, filter_, selectedVendor_, searchText_);
}

// Passes the widest filter with no vendor and no search text, so clearing is not tied to what the
// list currently shows.
void CompanionContentState::clearSelection() { viewModel_.setAllSelected(false, kAll, QString(), QString()); }

bool CompanionContentState::isExpanded(const QString& pluginID) const { return expanded_.contains(pluginID); }

// remove() returns true when the row was open, which makes this call a collapse. Only an expansion
// goes on to ask for receipt assets, after the signal, so the row is already marked open when that
// work starts.
void CompanionContentState::toggleExpanded(const QString& pluginID) {
    if (expanded_.remove(pluginID)) {
        Q_EMIT expandedPluginIDsChanged();
        return;
    }
    expanded_.insert(pluginID);
    Q_EMIT expandedPluginIDsChanged();
    viewModel_.enrichReceiptAssetsIfNeeded(pluginID);
}

// Moves by delta and stops at the ends instead of wrapping: from row 8 of 10, a delta of 5 gives
// row 9. With no highlight, or one the filters have hidden, the first row is highlighted and -1 is
// returned, as it is for an empty list.
int CompanionContentState::moveHighlight(int delta) {
    const int count = filtered_.rowCount();
    if (count == 0) {
        return -1;
    }
    const int current = highlightedPluginID_.isEmpty() ? -1 : filtered_.rowOfId(highlightedPluginID_);
    if (current < 0) {
        setHighlighted(filtered_.idAt(0));
        return -1;
    }
    const int next = std::clamp(current + delta, 0, count - 1);
    setHighlighted(filtered_.idAt(next));
    return next;
}

// Out-of-range rows are pulled to the nearest end, so row 12 of 10 highlights row 9. The empty
// check must come first, because std::clamp needs a lower bound no greater than its upper one.
int CompanionContentState::highlightRow(int row) {
    const int count = filtered_.rowCount();
    if (count == 0) {
        return -1;
    }
    const int clamped = std::clamp(row, 0, count - 1);
    setHighlighted(filtered_.idAt(clamped));
    return clamped;
}

// Works on the id, not on the row, so it also toggles a highlighted plug-in that the filters
// currently hide. False means that nothing was highlighted.
bool CompanionContentState::toggleHighlighted() {
    if (highlightedPluginID_.isEmpty()) {
        return false;
    }
    viewModel_.toggleSelection(highlightedPluginID_);
    return true;
}

void CompanionContentState::addCustomFolder(const QString& pluginID) { viewModel_.addCustomPresetFolder(pluginID); }

void CompanionContentState::toggleSelection(const QString& pluginID) { viewModel_.toggleSelection(pluginID); }

void CompanionContentState::toggleFolder(const QString& pluginID, const QString& folderID) {
    viewModel_.toggleAsset(pluginID, folderID);
}

QString CompanionContentState::sendingTitle(const QString& deviceName) const {
    return qs(ui::sendingTitle(deviceName.toStdString()));
}

QString CompanionContentState::completedTitle(qlonglong importedCount, const QString& deviceName) const {
    return qs(ui::completedTitle(importedCount, deviceName.toStdString()));
}

// A key missing from the map reads as 0, or as an empty device name, so a partial state still
// gives a text.
QString CompanionContentState::completionSummary(const QVariantMap& state) const {
    return qs(completionSummaryText(state.value(QStringLiteral("requestedCount")).toLongLong(),
                                    state.value(QStringLiteral("importedCount")).toLongLong(),
                                    state.value(QStringLiteral("fileCount")).toLongLong(),
                                    state.value(QStringLiteral("deviceName")).toString().toStdString()));
}

QString CompanionContentState::speedText(double mbPerSecond) const { return qs(ui::speedText(mbPerSecond)); }

QString CompanionContentState::byteProgressText(qulonglong done, qulonglong total) const {
    return qs(ui::byteProgressText(done, total));
}

QString CompanionContentState::percentText(double progress) const { return qs(exportPercentText(progress)); }

// A negative count is raised to 0 before the cast, since as std::size_t a -1 would become a huge
// number.
QString CompanionContentState::folderButtonLabel(int includedFolders, int folderCount) const {
    return qs(ui::folderButtonLabel(static_cast<std::size_t>(std::max(0, includedFolders)), folderCount > 0));
}

// Asks the view model for one folder at a time. For whole lists, compatibleListChanged prepares
// the texts in a single pass.
QString CompanionContentState::sharedByText(const QString& folderID) const {
    return qs(sharedBySelectedText(viewModel_.sharedSelectedCount(folderID)));
}

// A device without a known free-space figure passes nullopt, which keeps "unknown" apart from a
// reported 0 bytes.
QString CompanionContentState::deviceStatusText(const QString& deviceID) const {
    const auto& free = transfer_.knownDeviceFreeBytes();
    const auto found = free.find(deviceID.toStdString());
    return qs(ui::deviceStatusText(found == free.end() ? std::nullopt : std::optional(found->second)));
}

QString CompanionContentState::vendorLabel() const {
    return selectedVendor_.isEmpty() ? QStringLiteral("All Vendors") : selectedVendor_;
}

// Reads device and selection afresh instead of relying on canSend_, and does nothing when either
// is missing.
void CompanionContentState::triggerDirectSend() {
    const auto device = transfer_.selectedDevice();
    auto plugins = viewModel_.selectedPlugins();
    if (!device || plugins.empty()) {
        return;
    }
    transfer_.send(plugins, *device, pinInput_.toStdString());
}

// Focus is requested only when the PIN field is empty; a PIN that is still there can be used again
// as it stands.
void CompanionContentState::tryAgain() {
    transfer_.returnToIdle();
    if (pinInput_.isEmpty()) {
        Q_EMIT pinFocusRequested();
    }
}

void CompanionContentState::sendMore() { transfer_.returnToIdle(); }

void CompanionContentState::openLocalNetworkSettings() { services_.openLocalNetworkSettings(); }

// The selection is copied into the callbacks, so the package holds what was selected when the save
// began, even if the user changes the selection while the panel is open.
void CompanionContentState::savePackageFile() {
    auto plugins = viewModel_.selectedPlugins();
    if (plugins.empty()) {
        return;
    }
    SavePanelOptions options{"Save Tessavox Package", {}, suggestedPackageFilename(plugins),
                             std::string(TessavoxTransferProtocol::packageExtension)};
    // The QPointer turns null when this object is destroyed, so it has to be tested before any use
    // of this or its members. An empty choice means there is no place to save to, and nothing is
    // built.
    services_.chooseSaveLocation(options, [this, self = QPointer<CompanionContentState>(this), plugins](auto chosen) {
        if (!self || !chosen) {
            return;
        }
        // Building can outlast this object as well, so the pointer is tested a second time when
        // the outcome arrives.
        transfer_.buildTessavoxPackage(plugins, *chosen, [this, self](const auto& outcome) {
            if (!self) {
                return;
            }
            // A finished package may still carry warnings; they go into a banner that is not
            // marked as an error. A cancelled export shows no banner at all.
            if (outcome.result) {
                setBanner(viewModel_, savedPackageBanner(outcome.result->url.filename().string(),
                                                        outcome.result->warnings),
                                     false);
                services_.revealInFileViewer(outcome.result->url);
            } else if (!isCancellation(outcome.error)) {
                setBanner(viewModel_, errorSentence(outcome.error), true);
            }
        });
    });
}

// Builds the package in the temporary folder first, then offers it to AirDrop, and falls back to a
// save panel when AirDrop does not take it. Only the fallback moves the file out of the temporary
// folder.
void CompanionContentState::shareViaAirDrop() {
    auto plugins = viewModel_.selectedPlugins();
    if (plugins.empty()) {
        return;
    }
    const auto name = suggestedPackageFilename(plugins);
    const auto packagePath = viewModel_.environment().temporaryDirectory / name;
    transfer_.buildTessavoxPackage(plugins, packagePath, [this, self = QPointer<CompanionContentState>(this), packagePath, name](
                                                             const auto& outcome) {
        // Removing a leftover file comes before the test of self and uses only captured values, so
        // it happens even when this object has gone. The error code is ignored because there may
        // be no file to remove.
        std::error_code ignored;
        if (!outcome.result) {
            std::filesystem::remove(packagePath, ignored);
            if (self && !isCancellation(outcome.error)) {
                setBanner(viewModel_, errorSentence(outcome.error), true);
            }
            return;
        }
        if (!self) {
            return;
        }
        // A true result ends the work here. airDropBanner may return an empty text, and then a
        // banner already on screen is left alone.
        if (services_.shareViaAirDrop(outcome.result->url)) {
            if (const auto banner = airDropBanner(outcome.result->warnings); !banner.empty()) {
                setBanner(viewModel_, banner, false);
            }
            return;
        }
        SavePanelOptions options{"AirDrop Unavailable \u2014 Save Package",
                                 "AirDrop isn't available right now. Choose where to save your .tessavox file.",
                                 name, std::string(TessavoxTransferProtocol::packageExtension)};
        const auto temporary = outcome.result->url;
        // The callback owns the temporary package from here on: a dismissed panel deletes it, and
        // a chosen path receives it. Both happen without looking at self, because only the banner
        // and the file viewer need this object.
        services_.chooseSaveLocation(options, [this, self, temporary](auto chosen) {
            std::error_code unused;
            if (!chosen) {
                std::filesystem::remove(temporary, unused);
                return;
            }
            std::error_code moved;
            // If the chosen path is the temporary file itself, the package is already in place and
            // must not be moved. For a path that does not exist yet, equivalent returns false and
            // the move goes ahead.
            if (std::filesystem::equivalent(temporary, *chosen, unused)) {
                moved.clear();
            } else {
                // Rename first so a failed move never loses what was at the chosen path;
                // a move across file systems falls back to copy and remove.
                std::filesystem::rename(temporary, *chosen, moved);
                // The rename error is cleared so that the copy alone decides what is reported.
                // overwrite_existing is needed because copy_file otherwise fails when the chosen
                // file already exists.
                if (moved) {
                    moved.clear();
                    std::filesystem::copy_file(temporary, *chosen,
                                               std::filesystem::copy_options::overwrite_existing, moved);
                    std::filesystem::remove(temporary, unused);
                }
            }
            if (!self) {
                return;
            }
            if (moved) {
                setBanner(viewModel_, "Could not save " + chosen->filename().string() + ": " + moved.message() + ".",
                                     true);
                return;
            }
            setBanner(viewModel_, fallbackSavedPackageBanner(chosen->filename().string()), false);
            services_.revealInFileViewer(*chosen);
        });
    });
}

// The panel's choice takes the same import path as files dropped on the window. An empty list
// imports nothing.
void CompanionContentState::openInstallerPanel() {
    OpenPanelOptions options{"Choose Plug-in Installer or Bundle",
                             "Pick any .dmg, .pkg, .zip, .vst3, or .component file downloaded from a plug-in maker.",
                             {"zip", "dmg", "pkg", "mpkg", "vst3", "component"}};
    services_.chooseFiles(options, [this, self = QPointer<CompanionContentState>(this)](std::vector<std::filesystem::path> files) {
        if (self && !files.empty()) {
            viewModel_.importDroppedFiles(files);
        }
    });
}

// Returns true when at least one URL is a local file, whatever the import later makes of it. Each
// file is handed over in a call of its own; other URLs, such as web links, are skipped.
bool CompanionContentState::handleFileDrop(const QList<QUrl>& urls) {
    bool accepted = false;
    for (const auto& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        accepted = true;
        viewModel_.importDroppedFiles(std::vector<std::filesystem::path>{url.toLocalFile().toStdString()});
    }
    return accepted;
}

// Derives everything that depends on the plug-in list: vendor menu, "Other" filter, shared-folder
// texts and selection totals. Each part is compared with its cached value first, so ticking one
// plug-in does not make the interface rebuild its vendor menu.
void CompanionContentState::compatibleListChanged() {
    const auto& plugins = viewModel_.compatiblePlugins();

    std::map<std::string, int> counts;
    bool unclassified = false;
    for (const auto& p : plugins) {
        if (p.vendorName && !p.vendorName->empty()) {
            ++counts[*p.vendorName];
        }
        unclassified = unclassified || p.category == MacPluginCategory::unknown;
    }
    // The map already orders names by their characters, and the stable sort keeps that order for
    // names that differ only in case. "ACME" and "Acme" stay two entries in a fixed order, so an
    // unchanged library compares equal to vendors_.
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return text::localizedCaseInsensitiveCompare(a.first, b.first) < 0;
    });
    QVariantList vendors;
    for (const auto& [name, count] : sorted) {
        vendors.append(QVariantMap{{QStringLiteral("name"), qs(name)},
                                   {QStringLiteral("count"), count},
                                   {QStringLiteral("label"), qs(vendorMenuItem(name, static_cast<std::size_t>(count)))}});
    }
    if (vendors != vendors_) {
        vendors_ = vendors;
        Q_EMIT availableVendorsChanged();
    }
    // The flag is stored and announced before the filter is changed, so visibleFilters no longer
    // offers "Other" when filterChanged goes out.
    if (unclassified != hasUnclassified_) {
        hasUnclassified_ = unclassified;
        Q_EMIT hasUnclassifiedPluginsChanged();
        // The picker never stays on a category that has just emptied.
        if (!unclassified && filter_ == kOther) {
            setFilter(kAll);
        }
    }

    // One pass instead of a count per folder row: select all on a large
    // library would otherwise cost a frame per row.
    std::map<std::string, int> includedBy;
    for (const auto& p : plugins) {
        if (!p.isSelected) {
            continue;
        }
        // The set makes a plug-in count once per folder, even if it lists the same id twice in
        // different case. Two selected plug-ins that include "Presets" and "presets" give one
        // entry with a count of 2.
        std::set<std::string> ids;
        for (const auto& f : p.assetFolders) {
            if (f.isIncluded) {
                ids.insert(text::lowercased(f.id));
            }
        }
        for (const auto& id : ids) {
            ++includedBy[id];
        }
    }
    // Only folders included by two or more selected plug-ins get a text. The keys are lower-cased
    // ids, so a lookup must lower-case its id too.
    QVariantMap shared;
    for (const auto& [id, n] : includedBy) {
        if (n >= 2) {
            shared.insert(qs(id), qs(sharedBySelectedText(n)));
        }
    }
    if (shared != sharedFolderTexts_) {
        sharedFolderTexts_ = shared;
        Q_EMIT sharedFolderTextsChanged();
    }

    // Count and bytes are the only inputs of the summary texts, so swapping one plug-in for
    // another of equal size rightly emits nothing.
    const auto selected = viewModel_.selectedPlugins();
    const int count = static_cast<int>(selected.size());
    const auto bytes = deduplicatedTotalBytes(selected);
    if (count != selectedCount_ || bytes != selectedBytes_) {
        selectedCount_ = count;
        selectedBytes_ = bytes;
        Q_EMIT selectionChanged();
    }
    // Must follow the update of selectedCount_, which the check reads.
    updateSendAvailability();
}

// The single place where the three filter fields reach the list model, so a new filter field has
// to be passed on here. A raw value that does not parse falls back to showing all.
void CompanionContentState::applyFilters() {
    const auto filter = companionPluginFilterFromRawValue(filter_.toStdString()).value_or(CompanionPluginFilter::all);
    filtered_.setFilters(filter,
                         selectedVendor_.isEmpty() ? std::nullopt : std::optional(selectedVendor_.toStdString()),
                         searchText_);
}

// Rebuilds the installed bundles, model name and status texts together and announces them with one
// signal. The bundle map serves as a set, like the one for expanded ids.
void CompanionContentState::refreshDeviceInfo() {
    const auto bundles = transfer_.installedBundlesForSelectedDevice();
    QVariantMap list;
    for (const auto& b : bundles) {
        list.insert(qs(b), true);
    }
    const auto device = transfer_.selectedDevice();
    // "iPad" stands in while no device is selected, so texts that use the model name are never
    // left without one.
    const QString model = device ? qs(device->model) : QStringLiteral("iPad");
    QVariantMap statuses;
    for (const auto& d : transfer_.discoveredDevices()) {
        statuses.insert(qs(d.id), deviceStatusText(qs(d.id)));
    }
    if (list != bundlesOnDevice_ || model != deviceModel_ || statuses != deviceStatusTexts_) {
        bundlesOnDevice_ = list;
        deviceModel_ = model;
        deviceStatusTexts_ = statuses;
        Q_EMIT deviceInfoChanged();
    }
    // Runs even when no text changed: selecting a device whose model is "iPad" can leave all three
    // values equal, yet sending may now be possible.
    updateSendAvailability();
}

// The service raises a flag and this method consumes it. Lowering the flag may emit the same
// signal again; the test at the top ends that second call. Focus is requested last, when the field
// is already empty.
void CompanionContentState::shouldClearPinChanged() {
    if (!transfer_.shouldClearAndFocusPIN()) {
        return;
    }
    setPinInput(QString());
    transfer_.setShouldClearAndFocusPIN(false);
    Q_EMIT pinFocusRequested();
}

// The highlight is remembered by id, so it stays on the same plug-in when filtering or sorting
// moves the row. The row number is only derived from it.
void CompanionContentState::setHighlighted(const QString& id) {
    if (id == highlightedPluginID_) {
        return;
    }
    highlightedPluginID_ = id;
    Q_EMIT highlightedPluginIDChanged();
    updateHighlightedRow();
}

// A plug-in that is filtered out gets a negative row but keeps its highlight id, so the highlight
// returns when the filter lets the plug-in back in.
void CompanionContentState::updateHighlightedRow() {
    const int row = highlightedPluginID_.isEmpty() ? -1 : filtered_.rowOfId(highlightedPluginID_);
    if (row != highlightedRow_) {
        highlightedRow_ = row;
        Q_EMIT highlightedRowChanged();
    }
}

// The length test matches the four characters that setPinInput lets through. Whatever changes the
// count, the PIN or the selected device has to call this afterwards, or canSend_ goes stale.
void CompanionContentState::updateSendAvailability() {
    const bool can = selectedCount_ > 0 && pinInput_.size() == 4 && transfer_.selectedDevice().has_value();
    if (can != canSend_) {
        canSend_ = can;
        Q_EMIT canSendChanged();
    }
}

// One hold on idle sleep spans the whole job: the test of awake_ keeps the step from connecting to
// sending to finishing from asking again. It is released as soon as neither an export nor a
// transfer is running, which covers success, failure and cancel alike.
void CompanionContentState::keepAwakeWhileBusy() {
    const auto& state = transfer_.transferState();
    const bool busy = transfer_.isExportingPackage() || state.is<TransferState::Connecting>() ||
                      state.is<TransferState::Sending>() || state.is<TransferState::Finishing>();
    if (busy && !awake_) {
        awake_ = services_.preventIdleSleep("Sending plug-ins to your iPad or iPhone");
    } else if (!busy) {
        awake_.reset();
    }
}

}  // namespace tessavox::ui
