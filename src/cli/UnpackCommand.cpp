#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "MacCompanion/catalogue/PluginRecordsJson.hpp"
#include "MacCompanion/installer/InstallerUnpacker.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginTable.hpp"
#include "cli/StopSignals.hpp"
#include "cli/TerminalText.hpp"

namespace tessavox::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnpackHelp =
    "usage: tessavox unpack FILE... [--json] [--keep]\n"
    "\n"
    "Opens downloaded installers (.dmg, .pkg, .mpkg, .zip) or bare .vst3 /\n"
    "component bundles without installing anything, as dropping them on the\n"
    "window does, and lists the plug-ins found with the folders they bring.\n"
    "\n"
    "  --json  one object per file and line: {\"file\", \"plugins\", \"stagingDirectory\"}\n"
    "          or {\"file\", \"error\", \"code\"}\n"
    "  --keep  keep the staging folders (they are removed at exit otherwise)\n"
    "\n"
    "Ctrl-C stops the unpacking and removes every staging folder it made.\n";

struct Outcome {
    std::optional<UnpackedResult> result;
    std::string error;
    int code = 0;
    fs::path staging;  // created, even when the unpacking failed
};

// "Unpacking Foo.zip  123 MB in 4,567 files", redrawn at most ten times a second.
class UnpackProgressLine {
public:
    void start(const std::string& file) {
        name_ = terminalSafe(fs::path(file).filename().string());
        last_ = {};
        line_.show("Unpacking " + name_ + "\u2026");
    }
    void show(const UnpackProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        if (!line_.enabled() || now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        line_.show("Unpacking " + name_ + "  " + text::formatByteCount(p.bytes) + " in " +
                   text::formatGroupedInteger(static_cast<std::int64_t>(p.entries)) +
                   (p.entries == 1 ? " file" : " files"));
    }
    void clear() { line_.clear(); }
    void announce(std::string_view sentence) { line_.announce(sentence); }

private:
    ProgressLine line_;
    std::string name_;
    std::chrono::steady_clock::time_point last_{};
};

Outcome unpackOne(const HostEnvironment& env, const std::string& file, const UnpackControl& control) {
    Outcome outcome;
    try {
        outcome.result =
            MacInstallerUnpacker::unpack(env, fs::absolute(file), &outcome.staging, control);
    } catch (const UnpackError& e) {
        outcome.error = e.what();
        outcome.code = e.code();
    } catch (const std::system_error& e) {
        outcome.error = "Could not unpack " + fs::path(file).filename().string() + ": " +
                        e.code().message() + ".";
        outcome.code = e.code().value();
    }
    return outcome;
}

void removeAll(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace

int runUnpack(const std::vector<std::string>& rawArgs) {
    const ParsedArguments args = parseArguments(rawArgs, {}, {"--json", "--keep"});
    if (args.has("--help")) {
        std::cout << kUnpackHelp;
        return kExitOK;
    }
    if (args.positional.empty()) {
        throw UsageError{"unpack needs at least one file."};
    }
    const bool json = args.has("--json");
    const bool keep = args.has("--keep");
    const HostEnvironment env = HostEnvironment::fromProcess();

    // Before the unpacker starts any tool, so only the watcher takes them.
    std::atomic<bool> cancelled{false};
    UnpackProgressLine progress;
    StopSignals stopSignals;
    stopSignals.watch([&] {
        progress.announce("Cancelling; removing what was unpacked so far\u2026");
        cancelled = true;
    });
    UnpackControl control;
    control.cancelled = &cancelled;
    control.onProgress = [&progress](const UnpackProgress& p) { progress.show(p); };

    // Every staging folder made, also by unpackings that failed.
    std::vector<fs::path> staged;
    bool allUnpacked = true;
    for (const auto& file : args.positional) {
        progress.start(file);
        Outcome outcome;
        try {
            outcome = unpackOne(env, file, control);
        } catch (const UnpackCancelled&) {
            // The unpacker removed its own folder; what earlier files left
            // goes too, kept or not, since the command as a whole was stopped.
            stopSignals.finish();
            removeAll(staged);
            if (json) {
                printJsonLine({{"file", file}, {"cancelled", true}});
            }
            std::cerr << "tessavox: Unpacking was cancelled; nothing was kept.\n";
            return kExitFailure;
        }
        progress.clear();
        if (!outcome.staging.empty()) {
            staged.push_back(outcome.staging);
        }
        if (!outcome.result) {
            allUnpacked = false;
            if (json) {
                printJsonLine({{"file", file}, {"error", outcome.error}, {"code", outcome.code}});
            } else {
                std::cerr << "tessavox: " << terminalSafe(file) << ": " << terminalSafe(outcome.error)
                          << '\n';
            }
            continue;
        }
        const UnpackedResult& result = *outcome.result;
        if (json) {
            nlohmann::json plugins = nlohmann::json::array();
            for (const auto& p : result.plugins) {
                plugins.push_back(toJson(p));
            }
            printJsonLine({{"file", file},
                           {"plugins", plugins},
                           {"stagingDirectory", result.stagingDirectory.string()}});
        } else {
            const std::size_t n = result.plugins.size();
            std::cout << terminalSafe(file) << ": " << n << (n == 1 ? " plug-in" : " plug-ins") << '\n';
            printPluginTable(std::cout, result.plugins, false);
            std::cout << "Staged in " << terminalSafe(result.stagingDirectory.string())
                      << (keep ? "\n\n" : " (removed at exit)\n\n");
        }
    }
    stopSignals.finish();
    if (!keep) {
        removeAll(staged);
    }
    return allUnpacked ? kExitOK : kExitFailure;
}

}  // namespace tessavox::cli
