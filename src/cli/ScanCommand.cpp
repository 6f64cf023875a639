#include <iostream>

#include "MacCompanion/catalogue/PluginRecordsJson.hpp"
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

nlohmann::json listJson(const std::vector<DiscoveredMacPlugin>& plugins) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& p : plugins) {
        a.push_back(toJson(p));
    }
    return a;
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
        printJson({{"compatible", listJson(result.compatible)},
                   {"incompatible", listJson(result.incompatible)}});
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
        printPluginTable(std::cout, result.incompatible, true);
    }
    return kExitOK;
}

}  // namespace tessavox::cli
