/*
 * Runs the plug-in scan and prints both result lists, as tables or as one JSON document. For JSON,
 * scanJsonText serializes the plug-ins separately, on several threads when there are many, then
 * joins the texts in list order, so the output does not depend on which thread finished first.
 */
#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MacCompanion/catalogue/PluginRecordsJson.hpp"
#include "MacCompanion/platform/StopFlag.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginTable.hpp"
#include "cli/ScanSession.hpp"

namespace tessavox::cli {

namespace {

constexpr const char* kScanHelp =
    "usage: tessavox scan [--mac-root DIR] [--home DIR] [--json]\n"
    "\n"
    "Scans the VST3 and Audio Unit plug-ins installed on the Mac, decides which\n"
    "can run on the device, finds their companion folders and searches the\n"
    "compatible ones for copy-protection markers.\n"
    "\n"
    "  --mac-root DIR  read the Mac's fixed folders (/Library, /Users/Shared) under DIR\n"
    "  --home DIR      the user's home folder (also holds the protection-scan cache)\n"
    "  --json          print {\"compatible\": [...], \"incompatible\": [...]}\n";

// One plug-in as it stands in the indented output, four spaces in.
std::string pluginText(const DiscoveredMacPlugin& plugin) {
    // File names need not be valid UTF-8; never let one abort the output.
    const std::string dumped =
        toJson(plugin).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text;
    text.reserve(dumped.size() + dumped.size() / 8);
    // Strings hold no raw line break (JSON escapes it): every one ends a line.
    std::size_t from = 0;
    // Adds four spaces after every line break so the record sits at its depth in the document. The
    // first line gets none here, because the list writer puts them before the record.
    for (auto end = dumped.find('\n'); end != std::string::npos; end = dumped.find('\n', from)) {
        text.append(dumped, from, end + 1 - from).append(4, ' ');
        from = end + 1;
    }
    text.append(dumped, from);
    return text;
}

// {"compatible": [...], "incompatible": [...]} exactly as dump(2) writes it,
// the plug-ins written on the machine's cores (a large library has thousands).
std::string scanJsonText(const InstalledScanResult& result) {
    // Compatible records come first, then incompatible ones; the assembly below relies on this
    // order. The pointers refer into result, which must stay unchanged meanwhile.
    std::vector<const DiscoveredMacPlugin*> all;
    all.reserve(result.compatible.size() + result.incompatible.size());
    for (const auto* list : {&result.compatible, &result.incompatible}) {
        for (const auto& plugin : *list) {
            all.push_back(&plugin);
        }
    }
    std::vector<std::string> texts(all.size());
    // Fewer than 64 plug-ins are written on the calling thread alone. With 8 hardware threads
    // there are 7 helpers, as the caller works too; a reported count of 0, meaning unknown, gives
    // no helpers.
    const std::size_t helpers = all.size() < 64 ? 0 : std::max(1u, std::thread::hardware_concurrency()) - 1;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    // The atomic counter hands each index to one thread, which writes only its own slot of texts,
    // so the texts need no lock.
    const auto work = [&] {
        try {
            for (std::size_t i = next++; i < all.size(); i = next++) {
                texts[i] = pluginText(*all[i]);
            }
        } catch (...) {
            // Moving the counter to the end makes the other threads stop after their current
            // record. The exception is stored because one that escapes a thread's function would
            // terminate the program.
            next = all.size();
            const std::lock_guard guard(failureLock);
            failure = std::current_exception();
        }
    };
    {
        // texts and failure are read without a lock after this block, so the helpers must have
        // ended by the time it closes.
        std::vector<StoppableThread> threads;
        for (std::size_t t = 0; t < helpers; ++t) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::string out = "{\n";
    std::size_t at = 0;
    // The position at runs on across both calls: with 2 compatible plug-ins, the incompatible list
    // starts at texts[2]. The compatible list must therefore be written first.
    const auto list = [&](const char* key, std::size_t count) {
        out.append("  \"").append(key).append("\": ");
        if (count == 0) {
            out.append("[]");
            return;
        }
        out.append("[\n");
        for (std::size_t i = 0; i < count; ++i, ++at) {
            out.append("    ").append(texts[at]).append(i + 1 < count ? ",\n" : "\n");
        }
        out.append("  ]");
    };
    list("compatible", result.compatible.size());
    out.append(",\n");
    list("incompatible", result.incompatible.size());
    out.append("\n}");
    return out;
}

}  // namespace

int runScan(const std::vector<std::string>& rawArgs) {
    ParsedArguments args = parseArguments(rawArgs, {"--mac-root", "--home"}, {"--json"});
    if (args.has("--help")) {
        std::cout << kScanHelp;
        return kExitOK;
    }
    if (!args.positional.empty()) {
        throw UsageError{"scan takes no file arguments."};
    }
    const HostEnvironment env = environmentFrom(args);

    Progress progress;
    InstalledScanResult result = scanLikeTheWindow(env, progress);

    if (args.has("--json")) {
        std::cout << scanJsonText(result) << '\n';
        return kExitOK;
    }
    const std::size_t total = result.compatible.size() + result.incompatible.size();
    std::cout << total << (total == 1 ? " plug-in" : " plug-ins") << " found: "
              << result.compatible.size() << " can run on iPad or iPhone, "
              << result.incompatible.size() << " cannot.\n";
    if (!result.compatible.empty()) {
        std::cout << "\nCompatible\n";
        printPluginTable(std::cout, result.compatible, false);
    }
    if (!result.incompatible.empty()) {
        std::cout << "\nNot compatible\n";
        // With reasons on, the Folders column shows just a count and each reason follows its row.
        printPluginTable(std::cout, result.incompatible, true);
    }
    return kExitOK;
}

}  // namespace tessavox::cli
