/*
 * Lays out plug-in records as a text table in two passes: every cell is built first, then column
 * widths are taken from the header and all rows, then the lines are printed. The widths are in
 * display columns, not bytes.
 */
#include "cli/PluginTable.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "MacCompanion/platform/Text.hpp"
#include "cli/TerminalText.hpp"

namespace tessavox::cli {

namespace {

constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;

// Gives for example "3 (2 ticked): " plus the subtitle when one of three folders is left out, and
// "3: " plus the subtitle when all are included.
std::string foldersCell(const DiscoveredMacPlugin& p) {
    if (p.assetFolders.empty()) {
        return "none";
    }
    const std::size_t included = p.includedAssetFolders().size();
    std::string s = std::to_string(p.assetFolders.size());
    if (included != p.assetFolders.size()) {
        s += " (" + std::to_string(included) + " ticked)";
    }
    return s + ": " + p.friendlySubtitle();
}

// Each width must be at least the cell's display width, or the unsigned subtraction wraps. The
// last column gets no padding, so lines do not end in filler spaces.
void printRow(std::ostream& out, const Row& row, const std::array<std::size_t, kColumns>& widths) {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
        line += row[c];
        if (c + 1 < kColumns) {
            line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
        }
    }
    out << line << '\n';
}

}  // namespace

void printPluginTable(std::ostream& out, const std::vector<DiscoveredMacPlugin>& plugins,
                      bool withReason) {
    const Row header = {"Name", "Format", "Vendor", "Category", "Size", "Folders"};
    // Cells are made terminal-safe before they are measured, so the widths fit the text that is
    // really printed.
    std::vector<Row> rows;
    for (const auto& p : plugins) {
        // Names and folder titles come from the bundles themselves.
        rows.push_back({terminalSafe(p.displayName), terminalSafe(p.format),
                        terminalSafe(p.vendorName.value_or("—")), std::string(rawValue(p.category)),
                        text::formatByteCount(p.totalSelectedBytes()),
                        withReason ? std::to_string(p.assetFolders.size()) : terminalSafe(foldersCell(p))});
    }
    std::array<std::size_t, kColumns> widths{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        widths[c] = displayWidth(header[c]);
        for (const auto& r : rows) {
            widths[c] = std::max(widths[c], displayWidth(r[c]));
        }
    }
    printRow(out, header, widths);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        printRow(out, rows[i], widths);
        // rows was filled in the order of plugins, so the same index finds the reason that belongs
        // to the row.
        if (withReason && plugins[i].incompatibilityReason) {
            out << "    " << terminalSafe(*plugins[i].incompatibilityReason) << '\n';
        }
    }
}

}  // namespace tessavox::cli
