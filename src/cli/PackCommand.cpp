#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "MacCompanion/package/PackageExport.hpp"
#include "MacCompanion/transfer/TransferQueue.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginSelection.hpp"
#include "cli/ScanSession.hpp"
#include "cli/StopSignals.hpp"
#include "cli/TerminalText.hpp"

namespace tessavox::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackHelp =
    "usage: tessavox pack --output FILE [--mac-root DIR] [--home DIR] [--json]\n"
    "                     (--all | PLUGIN...)\n"
    "\n"
    "Scans the Mac, picks the named compatible plug-ins (by display name, bundle\n"
    "name or bundle path) and writes them with their included folders into one\n"
    ".tessavox package to carry to the device. Ctrl-C cancels and leaves no\n"
    "package behind.\n"
    "\n"
    "  --output FILE   the package to write\n"
    "  --all           every compatible plug-in instead of named ones\n"
    "  --mac-root DIR  read the Mac's fixed folders (/Library, /Users/Shared) under DIR\n"
    "  --home DIR      the user's home folder\n"
    "  --json          print the result as one object: {\"file\", \"plugins\", \"warnings\"}\n";

// The export's progress on the one progress line.
class PackProgress {
public:
    void show(const PackageExportProgress& p) {
        if (!line_.enabled()) {
            return;
        }
        char percent[16];
        std::snprintf(percent, sizeof percent, " %3.0f%%  ", p.fraction * 100);
        line_.show(progressBar(p.fraction) + percent + terminalSafe(p.status));
    }
    void clear() { line_.clear(); }
    // Said at once on Ctrl-C: removing what was written may take a while.
    void cancelling() { line_.announce("Cancelling; removing what was written so far\u2026"); }

private:
    ProgressLine line_;
};

}  // namespace

int runPack(const std::vector<std::string>& rawArgs) {
    const ParsedArguments args =
        parseArguments(rawArgs, {"--output", "--mac-root", "--home"}, {"--json", "--all"});
    if (args.has("--help")) {
        std::cout << kPackHelp;
        return kExitOK;
    }
    const auto output = args.value("--output");
    if (!output) {
        throw UsageError{"pack needs --output FILE."};
    }
    checkPluginArguments("pack", args);
    const bool json = args.has("--json");
    const HostEnvironment env = environmentFrom(args);
    Progress scanProgress;
    const InstalledScanResult scan = scanLikeTheWindow(env, scanProgress);
    std::vector<DiscoveredMacPlugin> plugins = selectPlugins(scan, args);

    auto token = std::make_shared<ExportCancelToken>();
    PackProgress progress;
    StopSignals stopSignals;
    stopSignals.watch([token, &progress] {
        progress.cancelling();
        token->cancel();
    });

    PackageExportOptions options;
    options.estimatedTotalBytes = deduplicatedTotalBytes(plugins);
    options.plugins = std::move(plugins);
    options.macName = env.computerName.empty() ? "Mac" : env.computerName;
    options.destinationURL = fs::absolute(*output);
    options.cancelToken = token;
    options.onProgress = [&progress](const PackageExportProgress& p) { progress.show(p); };
    options.env = env;

    try {
        const PackageExportResult result = createTessavoxArchiveSync(options);
        stopSignals.finish();
        progress.clear();
        if (json) {
            printJson({{"file", result.url.string()},
                       {"plugins", options.plugins.size()},
                       {"warnings", result.warnings}});
        } else {
            const std::size_t n = options.plugins.size();
            std::cout << "Wrote " << n << (n == 1 ? " plug-in" : " plug-ins") << " to "
                      << result.url.string() << ".\n";
            for (const auto& w : result.warnings) {
                std::cout << "  warning: " << terminalSafe(w) << '\n';
            }
        }
        return kExitOK;
    } catch (const ExportCancelled&) {
        stopSignals.finish();
        progress.clear();
        if (json) {
            printJson({{"cancelled", true}});
        } else {
            std::cerr << "tessavox: The export was cancelled; no package was written.\n";
        }
    } catch (const std::exception& e) {
        stopSignals.finish();
        progress.clear();
        if (json) {
            printJson({{"error", e.what()}});
        } else {
            std::cerr << "tessavox: " << terminalSafe(e.what()) << '\n';
        }
    }
    return kExitFailure;
}

}  // namespace tessavox::cli
