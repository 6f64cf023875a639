#include <filesystem>
#include <iostream>
#include <system_error>

#include "MacCompanion/catalogue/PluginRecordsJson.hpp"
#include "MacCompanion/installer/InstallerUnpacker.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/PluginTable.hpp"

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
    "  --keep  keep the staging folders (they are removed at exit otherwise)\n";

struct Outcome {
    std::optional<UnpackedResult> result;
    std::string error;
    int code = 0;
    fs::path staging;  // created, even when the unpacking failed
};

Outcome unpackOne(const HostEnvironment& env, const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return {std::nullopt, "The file " + file.string() + " does not exist.", ENOENT, {}};
    }
    Outcome outcome;
    try {
        outcome.result = MacInstallerUnpacker::unpack(env, fs::absolute(file), &outcome.staging);
    } catch (const UnpackError& e) {
        outcome.error = e.what();
        outcome.code = e.code();
    } catch (const std::system_error& e) {
        outcome.error = std::string(e.what()) + ".";
        outcome.code = e.code().value();
    }
    return outcome;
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

    // Every staging folder made, also by unpackings that failed.
    std::vector<fs::path> staged;
    bool allUnpacked = true;
    for (const auto& file : args.positional) {
        Outcome outcome = unpackOne(env, file);
        if (!outcome.staging.empty()) {
            staged.push_back(outcome.staging);
        }
        if (!outcome.result) {
            allUnpacked = false;
            if (json) {
                printJsonLine({{"file", file}, {"error", outcome.error}, {"code", outcome.code}});
            } else {
                std::cerr << "tessavox: " << file << ": " << outcome.error << '\n';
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
            std::cout << file << ": " << n << (n == 1 ? " plug-in" : " plug-ins") << '\n';
            printPluginTable(std::cout, result.plugins, false);
            std::cout << "Staged in " << result.stagingDirectory.string()
                      << (keep ? "\n\n" : " (removed at exit)\n\n");
        }
    }
    if (!keep) {
        for (const auto& folder : staged) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }
    return allUnpacked ? kExitOK : kExitFailure;
}

}  // namespace tessavox::cli
