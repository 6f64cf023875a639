/*
 * Turns changes in the observed view model, transfer service and content state into sentences for
 * the announced signal. Selection and search changes restart single-shot timers, so they are
 * summed up only once they rest; transfer, banner and open/close changes are handled without such
 * a wait. The last... members hold what was last said or seen, and several handlers compare
 * against them to skip repeats. Every path ends in announce, which stores the text and then
 * signals it.
 */
#include "ui/ScreenReaderAnnouncements.hpp"

#include <cmath>
#include <string>
#include <variant>

#include "MacCompanion/app/CompanionTransferService.hpp"
#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/app/QtStrings.hpp"
#include "ui/CompanionContentState.hpp"
#include "ui/CompanionTexts.hpp"

namespace tessavox::ui {
namespace {


// Puts a space between parts but none up front: "a" and "b" give "a b", and an empty list gives an
// empty string.
QString joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts) {
        all += all.empty() ? p : " " + p;
    }
    return qs(all);
}

}  // namespace

ScreenReaderAnnouncements::ScreenReaderAnnouncements(CompanionViewModel& viewModel, CompanionTransferService& transfer,
                                                     CompanionContentState& content, QObject* parent)
    : QObject(parent), viewModel_(viewModel), transfer_(transfer), content_(content) {
    // The starting state counts as already said, so creating this object announces nothing. The
    // wording must be built exactly as in selectionSettled, which compares the two strings.
    lastSummary_ = content_.summaryTitle() + QStringLiteral(". ") + content_.summaryDetail();
    lastTransferCase_ = qs(std::string(transfer_.transferState().caseName()));
    selectionQuiet_.setSingleShot(true);
    selectionQuiet_.setInterval(selectionQuietMs);
    connect(&selectionQuiet_, &QTimer::timeout, this, &ScreenReaderAnnouncements::selectionSettled);
    // Starting a running timer begins its wait again, so each change pushes the summary back by
    // the full interval.
    connect(&content_, &CompanionContentState::selectionChanged, &selectionQuiet_, qOverload<>(&QTimer::start));
    // A search that leaves the list empty is said once typing rests: the
    // empty list is not where the focus is.
    searchQuiet_.setSingleShot(true);
    searchQuiet_.setInterval(selectionQuietMs);
    connect(&searchQuiet_, &QTimer::timeout, this, &ScreenReaderAnnouncements::searchSettled);
    connect(&content_, &CompanionContentState::searchTextChanged, &searchQuiet_, qOverload<>(&QTimer::start));
    connect(&transfer_, &CompanionTransferService::transferStateChanged, this,
            &ScreenReaderAnnouncements::transferStateChanged);
    // Queued: the export's status is set just after it starts.
    connect(&transfer_, &CompanionTransferService::isExportingPackageChanged, this,
            &ScreenReaderAnnouncements::exportChanged, Qt::QueuedConnection);
    connect(&viewModel_, &CompanionViewModel::bannerMessageChanged, this, &ScreenReaderAnnouncements::bannerChanged);
    // Only the number of open cards is kept: a higher count is said as opened, a lower one as
    // closed, and an equal count stays silent.
    lastExpandedCount_ = content_.expandedPluginIDs().size();
    connect(&content_, &CompanionContentState::expandedPluginIDsChanged, this, [this] {
        const qsizetype count = content_.expandedPluginIDs().size();
        if (count != lastExpandedCount_) {
            announce(count > lastExpandedCount_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
            lastExpandedCount_ = count;
        }
    });
    connect(&content_, &CompanionContentState::showIncompatibleChanged, this, [this] {
        announce(content_.showIncompatible() ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    });
}

void ScreenReaderAnnouncements::setSelectionQuietInterval(int ms) {
    for (QTimer* quiet : {&selectionQuiet_, &searchQuiet_}) {
        quiet->setInterval(ms);
        // Only a pending wait is begun again; starting an idle timer would sum up a selection or
        // search that had not changed.
        if (quiet->isActive()) {
            quiet->start();
        }
    }
}

void ScreenReaderAnnouncements::searchSettled() {
    // Forgetting the last message here lets the same one be said again after the list has had
    // matches or the search was cleared. While the list stays empty, further typing is announced
    // only if the title differs.
    if (content_.filteredCompatible()->count() > 0 || content_.searchText().isEmpty()) {
        lastNoMatch_.clear();
        return;
    }
    const QString noMatch = content_.emptyListTitle();
    if (noMatch != lastNoMatch_) {
        lastNoMatch_ = noMatch;
        announce(noMatch);
    }
}

void ScreenReaderAnnouncements::announce(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    // Stored before the signal, because QML reads the text property again when announced arrives.
    // Equal texts in a row still signal each time.
    text_ = text;
    Q_EMIT announced(text_);
}

void ScreenReaderAnnouncements::selectionSettled() {
    const QString summary = content_.summaryTitle() + QStringLiteral(". ") + content_.summaryDetail();
    // A rescan or a late detection re-sends the same selection: nothing new to say.
    if (summary == lastSummary_) {
        return;
    }
    lastSummary_ = summary;
    announce(summary);
}

void ScreenReaderAnnouncements::transferStateChanged() {
    const TransferState& state = transfer_.transferState();
    const QString caseName = qs(std::string(state.caseName()));
    // Must be worked out before lastTransferCase_ is overwritten. It tells the entry into a state
    // from an update within it, such as a progress step while sending.
    const bool newCase = caseName != lastTransferCase_;
    lastTransferCase_ = caseName;
    if (const auto* connecting = state.as<TransferState::Connecting>(); connecting != nullptr && newCase) {
        announce(qs(connecting->text));
    } else if (const auto* sending = state.as<TransferState::Sending>(); sending != nullptr) {
        // The start, then each quarter: often enough to know it moves, calm
        // enough not to drown what the user is doing meanwhile.
        const int quarter = static_cast<int>(std::floor(sending->progress * 4));
        if (newCase) {
            // Each transfer counts its quarters from zero again, or the second one would stay
            // silent up to the quarter the first had reached.
            lastQuarter_ = 0;
            announce(qs(sendingTitle(sending->deviceName)));
        } else if (quarter > lastQuarter_ && quarter < 4) {
            lastQuarter_ = quarter;
            announce(qs(exportPercentText(quarter / 4.0)));
        }
    } else if (const auto* finishing = state.as<TransferState::Finishing>(); finishing != nullptr && newCase) {
        announce(qs(finishing->text));
    } else if (const auto* done = state.as<TransferState::Completed>(); done != nullptr) {
        QString text = qs(completedTitle(done->importedCount, done->deviceName)) + QLatin1Char(' ') +
                       qs(completionSummaryText(done->requestedCount, done->importedCount, done->fileCount,
                                                done->deviceName));
        // Outcomes do not look at newCase: a signal that arrives while the state is completed or
        // failed is spoken even when the case is the same as before.
        if (!done->warnings.empty()) {
            text += QLatin1Char(' ') + joined(done->warnings);
        }
        announce(text);
    } else if (const auto* failed = state.as<TransferState::Failed>(); failed != nullptr) {
        announce(qs(failed->message));
    }
}

void ScreenReaderAnnouncements::bannerChanged() {
    if (const auto& banner = viewModel_.bannerMessage(); banner.has_value()) {
        announce(qs(banner->text));
    }
}

void ScreenReaderAnnouncements::exportChanged() {
    // Only the start is spoken. The queued call runs later from the event loop and reads the flag
    // as it is then, so an export that is already over says nothing.
    if (transfer_.isExportingPackage()) {
        announce(qs(transfer_.exportStatus()));
    }
}

}  // namespace tessavox::ui
