#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "MacCompanion/transfer/PackageExport.hpp"
#include "MacCompanion/transfer/TransferQueue.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginSelection.hpp"
#include "cli/ScanSession.hpp"
#include "cli/StopSignals.hpp"

namespace tessavox::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackHelp =
    "usage: tessavox pack --output FILE [--mac-root DIR] [--home DIR] [--json] PLUGIN...\n"
    "\n"
    "Scans the Mac, picks the named compatible plug-ins (by display name, bundle\n"
    "name or bundle path) and writes them with their included folders into one\n"
    ".tessavox package to carry to the device. Ctrl-C cancels and leaves no\n"
    "package behind.\n";

// One progress line on a terminal; nothing elsewhere.
class PackProgress {
public:
    PackProgress() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    void show(const PackageExportProgress& p) {
        if (!terminal_) {
            return;
        }
        constexpr int kWidth = 24;
        const int filled = std::clamp(static_cast<int>(p.fraction * kWidth), 0, kWidth);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '-');
        std::fprintf(stderr, "\r\033[K[%s] %3.0f%%  %s", bar.c_str(), p.fraction * 100, p.status.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    bool terminal_;
    bool shown_ = false;
};

}  // namespace

int runPack(const std::vector<std::string>& rawArgs) {
    const ParsedArguments args = parseArguments(rawArgs, {"--output", "--mac-root", "--home"}, {"--json"});
    if (args.has("--help")) {
        std::cout << kPackHelp;
        return kExitOK;
    }
    const auto output = args.value("--output");
    if (!output) {
        throw UsageError{"pack needs --output FILE."};
    }
    if (args.positional.empty()) {
        throw UsageError{"pack needs at least one plug-in."};
    }
    const bool json = args.has("--json");
    const HostEnvironment env = environmentFrom(args);
    Progress scanProgress;
    const InstalledScanResult scan = scanLikeTheWindow(env, scanProgress);
    std::vector<DiscoveredMacPlugin> plugins = selectPlugins(scan, args.positional);

    auto token = std::make_shared<ExportCancelToken>();
    StopSignals stopSignals;
    stopSignals.watch([token] { token->cancel(); });

    PackProgress progress;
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
                std::cout << "  warning: " << w << '\n';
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
            std::cerr << "tessavox: " << e.what() << '\n';
        }
    }
    return kExitFailure;
}

}  // namespace tessavox::cli
