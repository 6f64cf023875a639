#include <iostream>

#include "MacCompanion/assets/FolderStatistics.hpp"
#include "MacCompanion/assets/PresetDirectoryIndex.hpp"
#include "MacCompanion/catalogue/PluginRecordsJson.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/BundleInspection.hpp"
#include "MacCompanion/scanner/ExecutableInspection.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginTable.hpp"
#include "cli/TerminalText.hpp"

namespace tessavox::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInspectHelp =
    "usage: tessavox inspect [--mac-root DIR] [--home DIR] [--json] BUNDLE...\n"
    "\n"
    "Inspects .vst3 and .component bundles as if they were installed: metadata,\n"
    "architectures, compatibility with its reason, and companion folders.\n"
    "\n"
    "  --mac-root DIR  read the Mac's fixed folders (/Library, /Users/Shared) under DIR\n"
    "  --home DIR      the user's home folder\n"
    "  --json          print one array with a record per bundle, plus its \"archs\"\n"
    "                  and \"arm64CodeLooksEncrypted\"\n";

}  // namespace

int runInspect(const std::vector<std::string>& rawArgs) {
    ParsedArguments args = parseArguments(rawArgs, {"--mac-root", "--home"}, {"--json"});
    if (args.has("--help")) {
        std::cout << kInspectHelp;
        return kExitOK;
    }
    if (args.positional.empty()) {
        throw UsageError{"inspect needs at least one bundle."};
    }
    const HostEnvironment env = environmentFrom(args);
    ScanStatsCache statsCache(env);
    const PresetDirectoryIndex presetIndex = PresetDirectoryIndex::build(env);

    int status = kExitOK;
    nlohmann::json records = nlohmann::json::array();
    for (const std::string& given : args.positional) {
        const fs::path bundle = fs::absolute(given).lexically_normal();
        const std::string ext = text::lowercased(paths::extensionOf(bundle));
        std::string error;
        if (ext != "vst3" && ext != "component") {
            error = given + " is not a .vst3 or .component bundle.";
        } else if (!paths::isDirectory(bundle)) {
            error = "There is no bundle at " + given + ".";
        }
        std::optional<DiscoveredMacPlugin> plugin;
        if (error.empty()) {
            PluginBundleInspection request;
            request.at = bundle;
            request.format = ext == "vst3" ? "VST3" : "AU";
            request.statsCache = &statsCache;
            request.presetIndex = &presetIndex;
            plugin = MacPluginScanner::inspectPluginBundle(env, request);
            if (!plugin) {
                error = given + " has no executable, so it is not a usable plug-in.";
            }
        }
        if (!error.empty()) {
            std::cerr << "tessavox: " << terminalSafe(error) << '\n';
            status = kExitFailure;
            continue;
        }
        const MachOArchitectures archs = MacPluginScanner::inspectMachO(plugin->executableURL);
        const bool encrypted = MacPluginScanner::detectEncryptedArm64Code(plugin->executableURL);
        if (args.has("--json")) {
            nlohmann::json j = toJson(*plugin);
            j["archs"] = archs.archs;
            j["arm64CodeLooksEncrypted"] = encrypted;
            records.push_back(std::move(j));
            continue;
        }
        // Every field but the verdict comes from the bundle itself.
        const auto safe = [](std::string_view t) { return terminalSafe(t); };
        std::string architectures;
        for (const auto& a : archs.archs) {
            architectures += (architectures.empty() ? "" : ", ") + safe(a);
        }
        std::cout << safe(plugin->displayName) << " (" << safe(plugin->format) << ", "
                  << safe(plugin->version) << ")\n"
                  << "  bundle:        " << safe(plugin->bundleURL.string()) << '\n'
                  << "  identifier:    " << safe(plugin->bundleIdentifier) << '\n'
                  << "  vendor:        " << safe(plugin->vendorName.value_or("unknown")) << '\n'
                  << "  category:      " << rawValue(plugin->category) << '\n'
                  << "  executable:    " << safe(plugin->executableURL.string()) << '\n'
                  << "  architectures: "
                  << (architectures.empty() ? std::string("none recognised") : architectures)
                  << (encrypted ? " (arm64 code looks encrypted)" : "") << '\n'
                  << "  size:          " << text::formatByteCount(plugin->bundleSizeBytes) << '\n'
                  << "  verdict:       "
                  << safe(plugin->incompatibilityReason.value_or("Can run on iPad or iPhone.")) << '\n';
        for (const auto& f : plugin->assetFolders) {
            std::cout << "  folder:        " << (f.isIncluded ? "[x] " : "[ ] ") << safe(f.title)
                      << " — " << f.formattedFileCount() << ", " << text::formatByteCount(f.sizeBytes)
                      << "\n"
                      << "                 " << safe(f.sourceURL.string()) << " -> "
                      << safe(f.destinationLibrarySubpath) << '\n';
        }
    }
    if (args.has("--json")) {
        printJson(records);
    }
    return status;
}

}  // namespace tessavox::cli
