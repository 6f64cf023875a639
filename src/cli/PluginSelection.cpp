/*
 * Turns the plug-in arguments of a command into records from a finished scan. checkPluginArguments
 * vets the argument shape without needing a scan; the ParsedArguments overload of selectPlugins
 * then hands out the whole compatible list or passes the names to the other overload. That one
 * resolves each name through matches, and calls closeMatches for suggestions only when both scan
 * lists have failed to match.
 */
#include "cli/PluginSelection.hpp"

#include <algorithm>
#include <filesystem>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "cli/CommandLine.hpp"

namespace tessavox::cli {

namespace {

// Names are compared whole and without regard to case. Otherwise the text is taken as a path, made
// absolute against the working directory, and both sides are standardized before comparison so
// that different spellings of one path can agree.
bool matches(const DiscoveredMacPlugin& p, const std::string& given) {
    const std::string lower = text::lowercased(given);
    if (text::lowercased(p.displayName) == lower || text::lowercased(p.bundleName) == lower) {
        return true;
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(given, ec);
    return !ec && paths::standardized(absolute) == paths::standardized(p.bundleURL);
}

// Levenshtein distance kept in a single row instead of a full matrix: "cat" against "cut" gives 1,
// and an empty string against "abc" gives 3.
std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which row[j - 1] no longer has once it is
        // overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Names that contain the given text, or are a few edits away from it.
std::vector<std::string> closeMatches(const InstalledScanResult& scan, const std::string& given) {
    const std::u32string wanted = text::toUtf32(text::lowercased(given));
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const auto* list : {&scan.compatible, &scan.incompatible}) {
        for (const auto& p : *list) {
            const std::u32string name = text::toUtf32(text::lowercased(p.displayName));
            const bool contained = name.find(wanted) != std::u32string::npos ||
                                   (!name.empty() && wanted.find(name) != std::u32string::npos);
            const std::size_t distance = editDistance(name, wanted);
            // The tolerance grows with the input: 4 characters allow 2 edits, 12 allow 4.
            // Containment scores 0 and so sorts ahead of a near miss.
            if (contained || distance <= std::max<std::size_t>(2, wanted.size() / 3)) {
                scored.emplace_back(contained ? 0 : distance, p.displayName);
            }
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [score, name] : scored) {
        // One display name can occur in several records, so it is suggested once, and at most five
        // names are returned.
        if (std::find(out.begin(), out.end(), name) == out.end() && out.size() < 5) {
            out.push_back(name);
        }
    }
    return out;
}

}  // namespace

// The result follows the order of the names, and the first name that cannot be resolved throws, so
// a caller never gets a partial selection.
std::vector<DiscoveredMacPlugin> selectPlugins(const InstalledScanResult& scan,
                                               const std::vector<std::string>& names) {
    std::vector<DiscoveredMacPlugin> selected;
    for (const std::string& given : names) {
        auto hit = std::find_if(scan.compatible.begin(), scan.compatible.end(),
                                [&](const DiscoveredMacPlugin& p) { return matches(p, given); });
        if (hit != scan.compatible.end()) {
            // Naming one plug-in twice, say by name and by path, selects it once.
            if (std::none_of(selected.begin(), selected.end(),
                             [&](const DiscoveredMacPlugin& p) { return p.id == hit->id; })) {
                selected.push_back(*hit);
            }
            continue;
        }
        // Searched only after the compatible list, so a name found in both lists selects the
        // compatible record.
        auto refused = std::find_if(scan.incompatible.begin(), scan.incompatible.end(),
                                    [&](const DiscoveredMacPlugin& p) { return matches(p, given); });
        if (refused != scan.incompatible.end()) {
            throw CommandError{refused->displayName + " can't be sent: " +
                               refused->incompatibilityReason.value_or("it cannot run on iPad or iPhone.")};
        }
        std::string message = "No installed plug-in is named '" + given + "'.";
        const auto close = closeMatches(scan, given);
        if (!close.empty()) {
            message += " Did you mean ";
            for (std::size_t i = 0; i < close.size(); ++i) {
                message += (i ? ", '" : "'") + close[i] + "'";
            }
            message += "?";
        }
        throw UsageError{message};
    }
    return selected;
}

void checkPluginArguments(std::string_view command, const ParsedArguments& args) {
    if (args.has("--all") && !args.positional.empty()) {
        throw UsageError{"--all cannot be combined with plug-in names."};
    }
    if (!args.has("--all") && args.positional.empty()) {
        throw UsageError{std::string(command) + " needs at least one plug-in, or --all."};
    }
}

std::vector<DiscoveredMacPlugin> selectPlugins(const InstalledScanResult& scan,
                                               const ParsedArguments& args) {
    // With neither --all nor names this returns an empty list; checkPluginArguments is what
    // rejects that case.
    if (!args.has("--all")) {
        return selectPlugins(scan, args.positional);
    }
    if (scan.compatible.empty()) {
        throw CommandError{"None of the installed plug-ins can run on iPad or iPhone."};
    }
    return scan.compatible;
}

}  // namespace tessavox::cli
