/*
 * Composes the window's English sentences from plain counts, byte totals, names and warnings,
 * keeping no state between calls, so the functions can be called in any order. Zero, one and
 * absent values are branched off before the general wording is built. Sizes go through
 * text::formatByteCount, so they read alike in the summary, transfer and export cards. Where there
 * is nothing worth showing, the result can be an empty string, which callers must accept as "no
 * text".
 */
#include "ui/CompanionTexts.hpp"

#include <cmath>
#include <cstdio>

#include "MacCompanion/platform/Text.hpp"

namespace tessavox::ui {
namespace {

// Adds a plain "s" for every count except 1, so 0 gives "0 folders" and 1 gives "1 folder". Use it
// only for words whose plural is formed that way.
std::string plural(std::size_t n, std::string_view word) {
    std::string s = std::to_string(n);
    s += ' ';
    s += word;
    if (n != 1) {
        s += 's';
    }
    return s;
}

std::string joinedWithSpaces(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // Testing the output rather than an index keeps a space from ever leading the result; an
        // empty list gives an empty string.
        if (!out.empty()) {
            out += ' ';
        }
        out += p;
    }
    return out;
}

}  // namespace

std::string selectionSummaryTitle(std::size_t selectedCount) {
    if (selectedCount == 0) {
        return "Nothing selected yet";
    }
    return plural(selectedCount, "plug-in") + " selected";
}

std::string selectionSummaryDetail(std::size_t selectedCount, std::uint64_t totalBytes) {
    if (selectedCount == 0) {
        return "Check any plug-ins on the left to begin.";
    }
    return "Total size with presets: " + text::formatByteCount(totalBytes);
}

std::string vendorMenuItem(std::string_view vendor, std::size_t count) {
    return std::string(vendor) + " (" + std::to_string(count) + ")";
}

std::string emptyListTitle(std::string_view searchText) {
    // Only a truly empty search counts as no search. Text made of spaces is quoted back as typed,
    // like any other term.
    if (searchText.empty()) {
        return "No compatible plug-ins found yet";
    }
    return "No matches for \"" + std::string(searchText) + "\"";
}

std::string incompatibleSectionHeader(std::size_t count) {
    return "Not compatible with iPad or iPhone (" + std::to_string(count) + ")";
}

// The flag, not the count, decides the wording: a plug-in with folders of which none is included
// reads "0 folders", while "Add Presets" appears only when it has no folder at all.
std::string folderButtonLabel(std::size_t includedFolders, bool hasAnyFolder) {
    if (!hasAnyFolder) {
        return "Add Presets";
    }
    return plural(includedFolders, "folder");
}

std::string sharedBySelectedText(int count) {
    // A folder used by one plug-in is not shared, so 0, 1 and negative counts give an empty
    // string; 2 is the first count that produces text.
    if (count < 2) {
        return {};
    }
    return "Shared by " + std::to_string(count) + " selected (counted once)";
}

std::string deviceStatusText(std::optional<std::uint64_t> freeBytes) {
    // An absent value means the free space is unknown, which differs from zero: a reported 0 still
    // takes the branch below and is shown as a size.
    if (!freeBytes) {
        return "Ready to receive";
    }
    return "Ready \u00b7 " + text::formatByteCount(*freeBytes) + " free";
}

std::string sendButtonLabel(std::size_t selectedCount) {
    if (selectedCount == 0) {
        return "Select Plug-ins First";
    }
    return "Send " + std::to_string(selectedCount) + (selectedCount == 1 ? " Plug-in" : " Plug-ins") + " Now";
}

std::string sendingTitle(std::string_view deviceName) {
    return "Sending to " + std::string(deviceName) + "\u2026";
}

std::string completedTitle(std::int64_t importedCount, std::string_view deviceName) {
    // Only a count of exactly zero changes the title. With 3 of 5 imported the title still says
    // "Sent to", and completionSummaryText carries the shortfall.
    if (importedCount == 0) {
        return "Finished with Notes";
    }
    return "Sent to " + std::string(deviceName) + "!";
}

std::string completionSummaryText(std::int64_t requestedCount, std::int64_t importedCount,
                                  std::int64_t fileCount, std::string_view deviceName) {
    const std::string files = std::to_string(fileCount);
    // Zero must be tested before the partial case, because 0 is also below any positive request
    // and would otherwise read "Imported 0 of 5 plug-ins".
    if (importedCount == 0) {
        return "Transferred " + files + " files, but no new plug-ins were registered on " +
               std::string(deviceName) + ".";
    }
    // 3 imported of 5 requested ends here. An equal or larger imported count falls through to the
    // full-success sentence, which no longer mentions the request.
    if (importedCount < requestedCount) {
        return "Imported " + std::to_string(importedCount) + " of " + std::to_string(requestedCount) +
               " plug-ins (" + files + " files). Open Tessavox on your iPad or iPhone to check them.";
    }
    return "Transferred " + std::to_string(importedCount) + (importedCount == 1 ? " plug-in" : " plug-ins") +
           " (" + files + " files). Open Tessavox on your iPad or iPhone to try them.";
}

std::string speedText(double mbPerSecond) {
    char buffer[64];
    // One decimal is kept, so 12.34 becomes "12.3 MB/s". snprintf cuts off a value too long for
    // the buffer instead of writing past it.
    std::snprintf(buffer, sizeof buffer, "%.1f MB/s", mbPerSecond);
    return buffer;
}

std::string byteProgressText(std::uint64_t done, std::uint64_t total) {
    return text::formatByteCount(done) + " / " + text::formatByteCount(total);
}

std::string exportDescription(std::size_t selectedCount, std::uint64_t totalBytes) {
    if (selectedCount == 0) {
        return "Creates one ready-to-open .tessavox file with all selected plug-ins and presets inside. "
               "Tap it on your iPad and everything installs automatically.";
    }
    return "Creates one ready-to-open .tessavox file (~" + text::formatByteCount(totalBytes) +
           ") with your selected plug-ins and presets inside.";
}

std::string exportPercentText(double progress) {
    // Whole-number part: 0.987 is 98%, never rounded up to a finished-looking 99%.
    const double percent = std::isfinite(progress) ? std::floor(progress * 100.0) : 0.0;
    // Negative progress is shown as 0%, and NaN or infinity has already become 0 because
    // converting those to an integer is undefined. There is no upper cap: 1.5 gives "150%".
    const long long whole = static_cast<long long>(percent < 0 ? 0 : percent);
    return std::to_string(whole) + "%";
}

std::string savedPackageBanner(std::string_view fileName, const std::vector<std::string>& warnings) {
    std::string s = "Saved " + std::string(fileName) + " \u2014 open or AirDrop it to your iPad or iPhone!";
    // Warnings extend the success sentence rather than replace it, all behind a single "Note:".
    // airDropBanner differs in having no text at all without warnings.
    if (!warnings.empty()) {
        s += " Note: " + joinedWithSpaces(warnings);
    }
    return s;
}

std::string fallbackSavedPackageBanner(std::string_view fileName) {
    return "Saved " + std::string(fileName) + " \u2014 open it on your iPad or iPhone via Files or iCloud Drive.";
}

std::string airDropBanner(const std::vector<std::string>& warnings) {
    if (warnings.empty()) {
        return {};
    }
    return "Package sent to AirDrop. Note: " + joinedWithSpaces(warnings);
}

}  // namespace tessavox::ui
