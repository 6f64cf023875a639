/*
 * Holds the window's compatible and incompatible plug-in lists and runs the slow work behind them:
 * scans, compatibility checks, unpacking, folder measuring and receipt lookups. Each job runs on a
 * worker with its own copies of what it needs and posts its result back to the view model, where
 * the lists are changed. Jobs refer to plug-ins by ID, and scanGeneration_ tells results of an
 * older scan from current ones. Each startBackground() is paired with one final post that calls
 * backgroundResultTaken(). List changes end in a publish method, which updates the model and then
 * signals.
 */
#include "MacCompanion/app/CompanionViewModel.hpp"

#include <QPointer>

#include <algorithm>
#include <system_error>
#include <utility>

#include "MacCompanion/app/QtStrings.hpp"
#include "MacCompanion/app/QueuedCall.hpp"
#include "MacCompanion/assets/CustomFolder.hpp"
#include "MacCompanion/catalogue/PluginLists.hpp"
#include "MacCompanion/installer/UnpackError.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox {
namespace {

// The last part of the path, for status lines and messages: "/tmp/Foo.pkg" gives "Foo.pkg". A path
// that ends in a slash gives an empty string.
std::string fileNameOf(const std::filesystem::path& url) {
    return url.filename().string();
}

// The sentence shown for an item that could not be unpacked.
std::string unpackFailureText(const std::filesystem::path& url, std::exception_ptr error) {
    // An exception_ptr can't be inspected directly, so it is thrown again and sorted by type.
    // Filesystem errors land in the system_error branch, where only the code's message is used and
    // the longer what() text with its paths is left out.
    try {
        std::rethrow_exception(std::move(error));
    } catch (const UnpackError& e) {
        return e.what();
    } catch (const std::system_error& e) {
        return "Couldn't unpack " + fileNameOf(url) + ": " + e.code().message() + ".";
    } catch (...) {
        return "Couldn't unpack " + fileNameOf(url) + ".";
    }
}

// The separator goes in once there is text before it: "A" and "B" with ", " give "A, B". Empty
// parts at the front therefore add no separator, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

}  // namespace

// The environment is copied into both arguments, not moved: the same call reads it twice, and the
// order in which arguments are evaluated is not fixed.
CompanionViewModel::CompanionViewModel(HostEnvironment environment,
                                       std::shared_ptr<CompanionFolderChooser> chooser,
                                       QObject* parent)
    : CompanionViewModel(environment, CompanionBackgroundWork::forEnvironment(environment),
                         std::move(chooser), parent) {}

// Takes the background work from the caller, so the jobs below can run with other functions than
// the ones derived from the environment.
CompanionViewModel::CompanionViewModel(HostEnvironment environment, CompanionBackgroundWork work,
                                       std::shared_ptr<CompanionFolderChooser> chooser,
                                       QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      work_(std::move(work)),
      chooser_(std::move(chooser)) {}

CompanionViewModel::~CompanionViewModel() {
    // The protection checks hold the view model only weakly: they stop early.
    // Everything else finishes; its result is dropped with this object.
    for (auto& [number, verification] : verifications_) {
        verification.stop.requestStop();
    }
    // Blocks until the workers are done. The stop requests have to come first, or this would wait
    // for every check to run to its full length.
    workers_.joinAll();
}

// The body must end with a single post that calls backgroundResultTaken(), whether its work
// succeeded or threw. A body that skips it leaves pendingResults_ too high for good; progress
// posts must not call it.
template <typename Body>
void CompanionViewModel::startBackground(Body body) {
    workers_.start(std::move(body));
    // Counted after the start, so a worker that could not be started leaves the count as it was.
    ++pendingResults_;
}

// Called first in each final post, before the result is looked at, so results that are then
// dropped as stale are counted off as well.
void CompanionViewModel::backgroundResultTaken() {
    --pendingResults_;
    workers_.reap();
}

// ---- Scanning ---------------------------------------------------------------

void CompanionViewModel::scanMac() {
    // Makes all earlier scans and checks stale at once. If scan 1 is still running when this
    // becomes 2, its result arrives with generation 1 and scanDelivered() returns without touching
    // lists or flags.
    const int generation = ++scanGeneration_;
    // A stopped check finishes the searches it has begun; their late results
    // are dropped by the generation test.
    for (auto& [number, verification] : verifications_) {
        verification.stop.requestStop();
    }
    setScanning(true);
    // The checks just stopped belong to an older generation, and verificationEnded() does not
    // lower the flag for those, so it has to come down here.
    setCheckingCompatibility(false);

    const QPointer<CompanionViewModel> self(this);
    // The worker gets a copy of work_ and reads no member of the view model; self is only handed
    // on to postTo().
    startBackground([self, generation, work = work_] {
        // Stays empty when either call below throws, which tells scanDelivered() to lower the
        // scanning flag and leave the lists alone.
        std::optional<InstalledScanResult> result;
        try {
            work.cleanupStaleStagingDirectories();
            result = work.scanInstalledPlugins();
        } catch (...) {
            // The scan never fails on what it reads; only running out of
            // memory or threads gets here. The lists stay as they were.
        }
        postTo(self, [generation, result = std::move(result)](CompanionViewModel& m) mutable {
            m.backgroundResultTaken();
            m.scanDelivered(generation, std::move(result));
        });
    });
}

// Merges a finished scan into the current lists: rows from installers are kept, the other
// compatible rows are replaced by what the scan found, and ticks are carried over by ID.
void CompanionViewModel::scanDelivered(int generation,
                                       std::optional<InstalledScanResult> delivered) {
    if (generation != scanGeneration_) {
        return;  // a newer scan owns the flags
    }
    if (!delivered) {
        setScanning(false);
        return;
    }
    InstalledScanResult& result = *delivered;
    std::vector<DiscoveredMacPlugin> next;
    std::set<std::string> selectedIDs;
    // Ticks are collected from every row, but only installer rows are carried over. A ticked row
    // of the last scan returns through the new result, if the plug-in was found again.
    for (const auto& plugin : compatible_) {
        if (plugin.fromInstallerName) {
            next.push_back(plugin);
        }
        if (plugin.isSelected) {
            selectedIDs.insert(plugin.id);
        }
    }
    // Installer plug-ins stay on top, in their order; the scan's list follows.
    next.insert(next.end(), std::make_move_iterator(result.compatible.begin()),
                std::make_move_iterator(result.compatible.end()));
    // Only sets ticks and never clears one, so a plug-in that was not listed before keeps the
    // value the scan gave it.
    for (auto& plugin : next) {
        if (selectedIDs.contains(plugin.id)) {
            plugin.isSelected = true;
        }
    }
    setCompatible(std::move(next));
    setIncompatible(std::move(result.incompatible));
    setScanning(false);
    // Has to follow setCompatible(): the check then covers the merged list, installer rows
    // included, and its findings name IDs that are in compatible_.
    startBackgroundPaceVerification(compatible_, generation);
}

void CompanionViewModel::startBackgroundPaceVerification(
    const std::vector<DiscoveredMacPlugin>& plugins, int generation) {
    // Nothing to check, so no worker starts and the checking flag is left as it is.
    if (plugins.empty()) {
        return;
    }
    setCheckingCompatibility(true);
    // Checks have numbers of their own because the generation is not unique: a scan's check and an
    // import's check can both run in generation 2.
    const std::uint64_t number = ++nextVerification_;
    // The entry holds the stop source whose token the worker gets. It stays until
    // verificationEnded(), so that a new scan or the destructor can still stop this check.
    Verification& verification = verifications_[number];
    verification.generation = generation;

    const QPointer<CompanionViewModel> self(this);
    startBackground(
        [self, generation, number, plugins, work = work_, stop = verification.stop.token()] {
            try {
                work.scanUnverifiedPluginsForPace(
                    plugins,
                    [self, generation](const std::string& id, const std::string& reason) {
                        // Each finding is posted by itself, so rows move while the check is still
                        // running. The generation is compared when the post runs, not when it is
                        // sent, because a new scan may start in between.
                        postTo(self, [generation, id, reason](CompanionViewModel& m) {
                            if (m.scanGeneration_ == generation) {
                                m.markPluginIncompatible(id, reason);
                            }
                        });
                    },
                    stop);
            } catch (...) {
                // What was found is reported; the flag must still come down.
            }
            // Posted after a stop or an exception too; otherwise the entry would stay in
            // verifications_ and keep the checking flag up.
            postTo(self, [number](CompanionViewModel& m) {
                m.backgroundResultTaken();
                m.verificationEnded(number);
            });
        });
}

// Removes a finished check and lowers the checking flag if it was the last of the current
// generation. Checks of older generations are removed without touching the flag.
void CompanionViewModel::verificationEnded(std::uint64_t number) {
    const auto it = verifications_.find(number);
    if (it == verifications_.end()) {
        return;
    }
    const int generation = it->second.generation;
    // Erased before the search below, so the check doesn't count itself. With checks 4 and 5 both
    // in generation 2, the end of 4 finds 5 and leaves the flag up; the end of 5 finds none and
    // lowers it.
    verifications_.erase(it);
    if (generation != scanGeneration_) {
        return;
    }
    // An import's check can run beside the scan's; the flag stays up until the
    // last check of this generation is done.
    const bool anotherRuns =
        std::any_of(verifications_.begin(), verifications_.end(),
                    [&](const auto& entry) { return entry.second.generation == generation; });
    if (!anotherRuns) {
        setCheckingCompatibility(false);
    }
}

// Moves a plug-in from the compatible list to the incompatible one. The tessavox:: prefix is
// needed to reach the free function, since the plain name would find this member first.
void CompanionViewModel::markPluginIncompatible(const std::string& id, const std::string& reason) {
    // Moved in place: a detection always changes both lists when it applies.
    if (tessavox::markPluginIncompatible(compatible_, incompatible_, id, reason)) {
        // The lists were changed in place, so setCompatible() would have no old value to compare
        // with; both are published directly.
        publishCompatible();
        publishIncompatible();
    }
}

// ---- Selection ----------------------------------------------------------------

DiscoveredMacPlugin* CompanionViewModel::findCompatible(const std::string& id) {
    // Returns a pointer into compatible_, or null when the ID is not listed, for example after the
    // plug-in moved to the incompatible list. The pointer is good only until the list is replaced
    // or resized, so background jobs keep the ID and look the plug-in up again.
    const auto it = std::find_if(compatible_.begin(), compatible_.end(),
                                 [&](const DiscoveredMacPlugin& p) { return p.id == id; });
    return it == compatible_.end() ? nullptr : &*it;
}

void CompanionViewModel::toggleSelection(const std::string& id) {
    DiscoveredMacPlugin* plugin = findCompatible(id);
    if (plugin == nullptr) {
        return;
    }
    plugin->isSelected = !plugin->isSelected;
    // Read before publishing: a handler of the signal can run at once and change compatible_,
    // after which the pointer may no longer be valid.
    const bool selected = plugin->isSelected;
    publishCompatible();
    // Receipts are looked up when a plug-in is ticked, not when it is unticked.
    if (selected) {
        enrichReceiptAssetsIfNeeded(id);
    }
}

void CompanionViewModel::setAllSelected(bool selected, CompanionPluginFilter filter,
                                        const std::optional<std::string>& vendor,
                                        std::string_view query) {
    // Works on a copy so that setCompatible() can compare it with the current list and signal only
    // if some tick really changed.
    auto compatible = compatible_;
    tessavox::setAllSelected(compatible, selected, filter, vendor, query);
    setCompatible(std::move(compatible));
}

std::vector<DiscoveredMacPlugin> CompanionViewModel::selectedPlugins() const {
    return tessavox::selectedPlugins(compatible_);
}

int CompanionViewModel::sharedSelectedCount(const std::string& folderID) const {
    return tessavox::sharedSelectedCount(compatible_, folderID);
}

// Removes the directories that imports have left so far. An error on one directory does not stop
// the others, and the list is emptied either way, so a second call does nothing until another
// import adds to it.
void CompanionViewModel::cleanupTemporaryFiles() {
    for (const auto& dir : stagingDirs_) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    stagingDirs_.clear();
}

// ---- Dropped installers ---------------------------------------------------------

void CompanionViewModel::importDroppedFiles(const std::vector<std::filesystem::path>& urls) {
    if (urls.empty()) {
        return;
    }
    // Numbers rise with each import, which lets importStatus_ tell the newest of several
    // overlapping imports.
    const std::uint64_t import = ++nextImport_;
    setUnpackingDrop(true);
    setImportStatus(import, "Opening " + fileNameOf(urls.front()) + "\u2026");
    // Clears the banner of an earlier import, so that the same message appearing again counts as a
    // change and is signalled.
    setBannerMessage(std::nullopt);

    const QPointer<CompanionViewModel> self(this);
    startBackground([self, import, urls, work = work_] {
        ImportOutcome outcome;
        // Files are unpacked one after the other on this worker. One that fails adds its sentence
        // to the errors and the loop goes on, so a single outcome can hold both plug-ins and
        // errors.
        for (const auto& url : urls) {
            postTo(self, [import, status = "Unpacking " + fileNameOf(url) + "\u2026"](
                             CompanionViewModel& m) { m.setImportStatus(import, status); });
            // Declared outside the try block because the handler reads it: unpack() reports its
            // directory through this pointer, and a call that throws returns no result to take it
            // from.
            std::filesystem::path staging;
            try {
                UnpackedResult result = work.unpack(url, &staging);
                outcome.plugins.insert(outcome.plugins.end(),
                                       std::make_move_iterator(result.plugins.begin()),
                                       std::make_move_iterator(result.plugins.end()));
                outcome.stagingDirs.push_back(result.stagingDirectory);
            } catch (...) {
                outcome.errors.push_back(unpackFailureText(url, std::current_exception()));
                // What a failed unpacking left behind goes at quit with the rest.
                std::error_code ec;
                // The error_code form of exists() is used so that a filesystem error can't throw
                // out of this handler and end the import. An empty path means no directory was
                // reported.
                if (!staging.empty() && std::filesystem::exists(staging, ec)) {
                    outcome.stagingDirs.push_back(staging);
                }
            }
        }
        postTo(self, [import, outcome = std::move(outcome)](CompanionViewModel& m) mutable {
            m.backgroundResultTaken();
            m.importEnded(import, std::move(outcome));
        });
    });
}

// Stores the text for its own import but shows the newest import's line. If import 1 moves on to
// its next file while import 2 runs, the window keeps showing import 2. A status that arrived
// after importEnded() would put the entry back, so a worker has to post its statuses before its
// final result.
void CompanionViewModel::setImportStatus(std::uint64_t import, std::string status) {
    importStatus_[import] = std::move(status);
    setDropStatusMessage(importStatus_.rbegin()->second);
}

void CompanionViewModel::importEnded(std::uint64_t import, ImportOutcome outcome) {
    // With overlapping imports the flag and a status line stay until the last ends.
    importStatus_.erase(import);
    if (importStatus_.empty()) {
        setUnpackingDrop(false);
        setDropStatusMessage(std::nullopt);
    } else {
        setDropStatusMessage(importStatus_.rbegin()->second);
    }
    // Recorded before the plug-ins are looked at, so an import that brought only errors has its
    // directories cleaned up as well.
    stagingDirs_.insert(stagingDirs_.end(), outcome.stagingDirs.begin(), outcome.stagingDirs.end());

    if (!outcome.plugins.empty()) {
        std::vector<DiscoveredMacPlugin> newCompatible;
        std::vector<DiscoveredMacPlugin> newIncompatible;
        // Each plug-in is moved into one of the two lists, in the order found; outcome.plugins
        // must not be read after this loop.
        for (auto& plugin : outcome.plugins) {
            (plugin.isCompatible() ? newCompatible : newIncompatible).push_back(std::move(plugin));
        }
        // One compatible plug-in is enough for the "Added" banner. With A and B compatible and C
        // not, it names A and B, and C just appears in the incompatible list.
        if (!newCompatible.empty()) {
            std::vector<std::string> names;
            for (const auto& plugin : newCompatible) {
                names.push_back(plugin.displayName);
            }
            setBannerMessage(CompanionBannerMessage{
                "Added " + joined(names, ", ") + std::string(kAddedBannerSuffix), false});
            // Copied, not moved, because the check started below still needs newCompatible. The
            // new plug-ins go above the existing ones.
            auto compatible = newCompatible;
            compatible.insert(compatible.end(), compatible_.begin(), compatible_.end());
            setCompatible(std::move(compatible));
        } else {
            // front() is valid here: the import brought at least one plug-in and none was
            // compatible. Only the first one's reason is shown.
            setBannerMessage(
                CompanionBannerMessage{newIncompatible.front().incompatibilityReason.value_or(
                                           std::string(kNothingCompatibleBanner)),
                                       true});
        }
        if (!newIncompatible.empty()) {
            auto incompatible = std::move(newIncompatible);
            incompatible.insert(incompatible.end(), incompatible_.begin(), incompatible_.end());
            setIncompatible(std::move(incompatible));
        }
        // Checks just the new plug-ins, under the current generation, so the next scan stops this
        // check like any other. If all of them were incompatible, the list is empty and no check
        // starts.
        startBackgroundPaceVerification(newCompatible, scanGeneration_);
    } else if (!outcome.errors.empty()) {
        // Reached when no file yielded a plug-in: the sentences of all failed files are joined
        // into one banner. With no errors either, the banner is left as it is.
        setBannerMessage(CompanionBannerMessage{joined(outcome.errors, " "), true});
    }
}

// ---- Custom folders -------------------------------------------------------------------

std::string CompanionViewModel::mapCustomFolderDestination(const HostEnvironment& environment,
                                                           const std::filesystem::path& url,
                                                           const DiscoveredMacPlugin& plugin) {
    // The prefix selects the free function; without it the call would find this member and
    // recurse.
    return tessavox::mapCustomFolderDestination(environment, url, plugin);
}

// Asks for a folder and has it measured; customFolderMeasured() then adds it. Nothing happens for
// an unknown plug-in or without a chooser.
void CompanionViewModel::addCustomPresetFolder(const std::string& pluginID) {
    const DiscoveredMacPlugin* plugin = findCompatible(pluginID);
    if (plugin == nullptr || !chooser_) {
        return;
    }
    const auto chosen =
        chooser_->chooseFolder("Choose Preset or Support Folder for " + plugin->displayName,
                               std::string(kCustomFolderMessage));
    // No value and an empty path are both taken as no choice.
    if (!chosen || chosen->empty()) {
        return;
    }
    // A sample folder can hold tens of thousands of files: it is measured off
    // the main thread, and the plug-in looked up again when the size is known.
    const QPointer<CompanionViewModel> self(this);
    startBackground([self, pluginID, url = *chosen, work = work_] {
        // Keeps its default values if measuring throws, and the folder is added with those.
        FolderStatistics stats;
        try {
            stats = work.measureCustomFolder(url);
        } catch (...) {
            // Unmeasured, the folder is still the user's choice.
        }
        postTo(self, [pluginID, url, stats](CompanionViewModel& m) {
            m.backgroundResultTaken();
            m.customFolderMeasured(pluginID, url, stats);
        });
    });
}

void CompanionViewModel::customFolderMeasured(const std::string& pluginID,
                                              const std::filesystem::path& url,
                                              const FolderStatistics& stats) {
    DiscoveredMacPlugin* plugin = findCompatible(pluginID);
    if (plugin == nullptr) {
        return;  // moved or gone while the folder was measured
    }
    // The destination is worked out from the plug-in as it is listed now, not as it was when the
    // folder was chosen.
    DiscoveredAssetFolder folder =
        makeCustomAssetFolder(url, mapCustomFolderDestination(environment_, url, *plugin), stats);
    const bool known =
        std::any_of(plugin->assetFolders.begin(), plugin->assetFolders.end(),
                    [&](const DiscoveredAssetFolder& f) { return f.id == folder.id; });
    // Choosing a folder that is already listed adds no second row, and the existing one keeps its
    // values. The plug-in is ticked in either case.
    if (!known) {
        plugin->assetFolders.push_back(std::move(folder));
    }
    // Set directly, without toggleSelection(): that could untick a ticked plug-in. No receipt
    // lookup is missed, as it would return at once for a plug-in that has an asset folder.
    plugin->isSelected = true;
    publishCompatible();
}

// Flips one asset folder and gives every folder with the same ID, in any compatible plug-in, the
// same new state. An unknown plug-in or folder changes nothing.
void CompanionViewModel::toggleAsset(const std::string& pluginID, const std::string& assetID) {
    const DiscoveredMacPlugin* plugin = findCompatible(pluginID);
    if (plugin == nullptr) {
        return;
    }
    const auto folder =
        std::find_if(plugin->assetFolders.begin(), plugin->assetFolders.end(),
                     [&](const DiscoveredAssetFolder& f) { return f.id == assetID; });
    if (folder == plugin->assetFolders.end()) {
        return;
    }
    // Worked out once, before the loop writes to this same folder. All copies get this value
    // instead of being flipped one by one: if the clicked copy is on and another is off, both end
    // up off.
    const bool included = !folder->isIncluded;
    // The same folder offered by several plug-ins is one folder: switch it everywhere.
    const std::string key = text::lowercased(assetID);
    for (auto& p : compatible_) {
        for (auto& f : p.assetFolders) {
            if (text::lowercased(f.id) == key) {
                f.isIncluded = included;
            }
        }
    }
    publishCompatible();
}

// ---- Receipts --------------------------------------------------------------------------

void CompanionViewModel::enrichReceiptAssetsIfNeeded(const std::string& pluginID) {
    // A plug-in's receipts are looked up once at most. A lookup that failed or found nothing
    // counts too, so ticking the plug-in again does not repeat it.
    if (receiptCheckedIDs_.contains(pluginID)) {
        return;
    }
    const DiscoveredMacPlugin* plugin = findCompatible(pluginID);
    if (plugin == nullptr || !plugin->assetFolders.empty()) {
        return;
    }
    // Marked only after the tests above, so a plug-in that has folders or is not listed can still
    // be looked up later. Marked before the worker starts, so a second tick during the lookup
    // starts no second one.
    receiptCheckedIDs_.insert(pluginID);
    const QPointer<CompanionViewModel> self(this);
    // The plug-in is copied for the worker, because its row in compatible_ may change or go away
    // during the lookup.
    startBackground([self, plugin = *plugin, work = work_] {
        std::vector<DiscoveredAssetFolder> folders;
        try {
            folders = work.discoverReceiptAssets(plugin);
        } catch (...) {
            // No receipt folders, as when the package tool fails.
        }
        postTo(self, [id = plugin.id, folders = std::move(folders)](CompanionViewModel& m) mutable {
            m.backgroundResultTaken();
            m.receiptAssetsFound(id, std::move(folders));
        });
    });
}

// Adds the folders to whichever row has this ID now. No generation is compared, so the result
// still applies after a new scan, and it is dropped if the plug-in is no longer in the compatible
// list.
void CompanionViewModel::receiptAssetsFound(const std::string& pluginID,
                                            std::vector<DiscoveredAssetFolder> folders) {
    if (folders.empty()) {
        return;
    }
    DiscoveredMacPlugin* plugin = findCompatible(pluginID);
    if (plugin == nullptr) {
        return;
    }
    plugin->assetFolders.insert(plugin->assetFolders.end(),
                                std::make_move_iterator(folders.begin()),
                                std::make_move_iterator(folders.end()));
    publishCompatible();
}

// ---- Publishing ------------------------------------------------------------------------

void CompanionViewModel::setCompatible(std::vector<DiscoveredMacPlugin> plugins) {
    // A list equal to the current one is not stored or signalled, so a scan that changes nothing
    // leaves the window alone.
    if (plugins != compatible_) {
        compatible_ = std::move(plugins);
        publishCompatible();
    }
}

void CompanionViewModel::publishCompatible() {
    // The model comes first: a handler of the signal that reads compatiblePluginsVariant() gets
    // its rows from the model and must find the new ones.
    compatibleModel_.update(compatible_);
    Q_EMIT compatiblePluginsChanged();
}

// Follows the same rule as setCompatible(): an equal list is neither stored nor signalled.
void CompanionViewModel::setIncompatible(std::vector<DiscoveredMacPlugin> plugins) {
    if (plugins != incompatible_) {
        incompatible_ = std::move(plugins);
        publishIncompatible();
    }
}

void CompanionViewModel::publishIncompatible() {
    incompatibleModel_.update(incompatible_);
    Q_EMIT incompatiblePluginsChanged();
}

// The flag setters signal only real changes, so callers can set a value without checking it first.
void CompanionViewModel::setScanning(bool value) {
    if (isScanning_ != value) {
        isScanning_ = value;
        Q_EMIT isScanningChanged();
    }
}

void CompanionViewModel::setCheckingCompatibility(bool value) {
    if (isCheckingCompatibility_ != value) {
        isCheckingCompatibility_ = value;
        Q_EMIT isCheckingCompatibilityChanged();
    }
}

void CompanionViewModel::setUnpackingDrop(bool value) {
    if (isUnpackingDrop_ != value) {
        isUnpackingDrop_ = value;
        Q_EMIT isUnpackingDropChanged();
    }
}

void CompanionViewModel::setDropStatusMessage(std::optional<std::string> message) {
    // No message and an empty message are different values here, so going from one to the other is
    // signalled.
    if (dropStatusMessage_ != message) {
        dropStatusMessage_ = std::move(message);
        Q_EMIT dropStatusMessageChanged();
    }
}

void CompanionViewModel::setBannerMessage(std::optional<CompanionBannerMessage> message) {
    // Setting an equal banner again does not signal; a repeated message shows as new only if the
    // banner was cleared in between.
    if (bannerMessage_ != message) {
        bannerMessage_ = std::move(message);
        Q_EMIT bannerMessageChanged();
    }
}

// ---- For the window ----------------------------------------------------------------------

QVariantList CompanionViewModel::compatiblePluginsVariant() const {
    // Read from the model, so it shows the list as last published; a change to compatible_ that
    // was not published is missing here.
    return compatibleModel_.variantList();
}

QVariantList CompanionViewModel::incompatiblePluginsVariant() const {
    return incompatibleModel_.variantList();
}

QString CompanionViewModel::dropStatusMessageString() const {
    return dropStatusMessage_ ? qs(*dropStatusMessage_) : QString();
}

// Without a banner the map is empty, so "text" and "isError" are undefined in QML.
QVariantMap CompanionViewModel::bannerMessageVariant() const {
    QVariantMap m;
    if (bannerMessage_) {
        m[QStringLiteral("text")] = qs(bannerMessage_->text);
        m[QStringLiteral("isError")] = bannerMessage_->isError;
    }
    return m;
}

// The QString overloads convert to UTF-8 and call the std::string versions; the argument type
// picks the overload, so they do not call themselves.
void CompanionViewModel::toggleSelection(const QString& id) {
    toggleSelection(id.toStdString());
}

void CompanionViewModel::setAllSelected(bool selected, const QString& filter, const QString& vendor,
                                        const QString& query) {
    const auto parsed = companionPluginFilterFromRawValue(filter.toStdString());
    if (!parsed) {
        return;  // a filter the picker does not offer selects nothing
    }
    // An empty vendor string from QML stands for no vendor filter and is passed on as nullopt.
    setAllSelected(
        selected, *parsed,
        vendor.isEmpty() ? std::nullopt : std::optional<std::string>(vendor.toStdString()),
        query.toStdString());
}

QVariantList CompanionViewModel::selectedPluginsVariant() const {
    return pluginsToVariantList(selectedPlugins());
}

int CompanionViewModel::sharedSelectedCount(const QString& folderID) const {
    return sharedSelectedCount(folderID.toStdString());
}

void CompanionViewModel::importDroppedFiles(const QStringList& paths) {
    std::vector<std::filesystem::path> urls;
    for (const auto& path : paths) {
        urls.emplace_back(path.toStdString());
    }
    importDroppedFiles(urls);
}

void CompanionViewModel::addCustomPresetFolder(const QString& pluginID) {
    addCustomPresetFolder(pluginID.toStdString());
}

void CompanionViewModel::toggleAsset(const QString& pluginID, const QString& assetID) {
    toggleAsset(pluginID.toStdString(), assetID.toStdString());
}

void CompanionViewModel::enrichReceiptAssetsIfNeeded(const QString& pluginID) {
    enrichReceiptAssetsIfNeeded(pluginID.toStdString());
}

}  // namespace tessavox
