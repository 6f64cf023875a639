
/*
 * Runs the receiving side from the command line, either by unpacking a package file or by
 * listening for direct sends. runReceive validates the options first and hands --import to
 * runImport before any receiver exists. Otherwise it builds the receiver, installs its callbacks,
 * starts the signal watch, announces the service, prints the port and code, and only then serves.
 * Output from the callbacks and finished transfers shares one mutex, and each event is written
 * either as a sentence or as a JSON line.
 */
#include <atomic>
#include <iostream>
#include <mutex>

#include "SharedTransfer/Pairing.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/StopSignals.hpp"
#include "cli/TerminalText.hpp"
#include "receiver/PackageImport.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "receiver/ServiceAdvertiser.hpp"

namespace tessavox::cli {

namespace {

constexpr const char* kReceiveHelp =
    "usage: tessavox receive --dir DIR [--code NNNN] [--port N] [--name NAME] [--model MODEL]\n"
    "                        [--free-bytes N] [--once] [--no-advertise] [--json]\n"
    "       tessavox receive --dir DIR --import FILE.tessavox [--json]\n"
    "\n"
    "Receives plug-ins the way the device app does: shows a 4-digit code, listens\n"
    "for a direct send and writes what arrives below DIR/plugins and DIR/library.\n"
    "With --import it opens a package file instead and unpacks it the same way.\n"
    "\n"
    "  --dir DIR        where received plug-ins and library folders go\n"
    "  --code NNNN      the code to show (default: a random one)\n"
    "  --port N         port to listen on (default 0: any free port, printed)\n"
    "  --name, --model  what the receiver calls itself in its greeting and on the\n"
    "                   local network\n"
    "  --free-bytes N   free space to report; a larger transfer is refused (default:\n"
    "                   the folder's file system, which is always checked too)\n"
    "  --once           exit after one transfer; status 0 only when it completed\n"
    "  --no-advertise   do not announce the receiver over DNS-SD\n"
    "  --import FILE    unpack this .tessavox package, print what it held and exit\n"
    "  --json           print one JSON object per line instead of sentences\n";

// Accepts the text only if std::stoull consumed all of it: "80x" stops after 2 of 3 characters and
// is refused. The test for a leading '-' is needed because stoull turns "-1" into the largest
// 64-bit value, which the --free-bytes limit would let through. Parse failures, overflow and
// values above max all end in the same usage error.
std::uint64_t parseNumber(const std::string& option, const std::string& text, std::uint64_t max) {
    std::size_t used = 0;
    try {
        const unsigned long long n = std::stoull(text, &used);
        if (used == text.size() && !text.empty() && text[0] != '-' && n <= max) {
            return n;
        }
    } catch (const std::exception&) {
    }
    throw UsageError{"The option " + option + " needs a whole number up to " + std::to_string(max) + "."};
}

// The final return serves rejected and also gives the function a value on every path.
std::string resultName(ReceivedTransfer::Result r) {
    switch (r) {
        case ReceivedTransfer::Result::completed:
            return "completed";
        case ReceivedTransfer::Result::failed:
            return "failed";
        case ReceivedTransfer::Result::cancelled:
            return "cancelled";
        case ReceivedTransfer::Result::rejected:
            break;
    }
    return "rejected";
}

// Takes no lock itself; runReceive holds its printing mutex around each call, so the lines of one
// transfer stay together.
void printTransfer(const ReceivedTransfer& t, bool json) {
    if (json) {
        printJsonLine({{"event", "transfer"},
                       {"result", resultName(t.result)},
                       {"macName", t.macName},
                       {"importedNames", t.importedNames},
                       {"filesWritten", t.filesWritten},
                       {"bytesReceived", t.bytesReceived},
                       {"warnings", t.warnings},
                       {"message", t.message}});
        return;
    }
    // The Mac's name, the names and the warnings all come from the peer.
    switch (t.result) {
        case ReceivedTransfer::Result::completed:
            std::cout << "Received " << t.importedNames.size()
                      << (t.importedNames.size() == 1 ? " plug-in" : " plug-ins") << " and "
                      << t.filesWritten << (t.filesWritten == 1 ? " file" : " files") << " from "
                      << terminalSafe(t.macName) << ".\n";
            for (const auto& n : t.importedNames) {
                std::cout << "  " << terminalSafe(n) << '\n';
            }
            break;
        case ReceivedTransfer::Result::cancelled:
            std::cout << "The transfer from " << terminalSafe(t.macName) << " was cancelled.\n";
            break;
        // Covers both failed and rejected, which read alike as sentences; the JSON form keeps them
        // apart through its result field.
        default:
            std::cout << "The transfer failed: " << terminalSafe(t.message) << '\n';
            break;
    }
    for (const auto& w : t.warnings) {
        std::cout << "  warning: " << terminalSafe(w) << '\n';
    }
    std::cout.flush();
}

// Options that only make sense while listening.
const std::vector<std::string> kListeningOptions = {
    "--code", "--port", "--name", "--model", "--free-bytes", "--once", "--no-advertise"};

// Unpacks one package and reports what it held. The import polls the stop flag through the
// callback passed to it, and a PackageImportError is rethrown as a CommandError, so a summary is
// printed only after a successful import.
int runImport(const std::filesystem::path& directory, const std::string& package, bool json) {
    // Ctrl-C ends the import between two blocks, so that the file and the
    // bundle being written are removed, not left half-written.
    std::atomic<bool> stopped{false};
    StopSignals stopSignals;
    // The callback refers to stopped, which is declared before stopSignals and therefore destroyed
    // after it. The flag is atomic so that it can be set while the import is reading it.
    stopSignals.watch([&stopped] { stopped = true; });
    ImportedPackage imported;
    try {
        imported = importTessavoxPackage(package, directory, {}, [&stopped] { return stopped.load(); });
    } catch (const PackageImportError& e) {
        throw CommandError{e.what()};
    }
    stopSignals.finish();
    if (json) {
        printJsonLine({{"event", "import"},
                       {"package", package},
                       {"manifest", imported.manifest.toJson()},
                       {"importedNames", imported.importedNames},
                       {"filesWritten", imported.filesWritten},
                       {"bytesWritten", imported.bytesWritten},
                       {"warnings", imported.warnings}});
        return kExitOK;
    }
    const std::size_t count = imported.importedNames.size();
    std::cout << "Imported " << count << (count == 1 ? " plug-in" : " plug-ins") << " and "
              << imported.filesWritten << (imported.filesWritten == 1 ? " file" : " files")
              << " from " << terminalSafe(imported.manifest.sourceMacName) << ".\n";
    for (const auto& name : imported.importedNames) {
        std::cout << "  " << terminalSafe(name) << '\n';
    }
    for (const auto& warning : imported.warnings) {
        std::cout << "  warning: " << terminalSafe(warning) << '\n';
    }
    std::cout.flush();
    return kExitOK;
}

}  // namespace

int runReceive(const std::vector<std::string>& rawArgs) {
    ParsedArguments args = parseArguments(
        rawArgs, {"--dir", "--code", "--port", "--name", "--model", "--free-bytes", "--import"},
        {"--once", "--json", "--no-advertise"});
    // Handled before the other checks, so help is printed even when --dir is missing.
    if (args.has("--help")) {
        std::cout << kReceiveHelp;
        return kExitOK;
    }
    if (!args.positional.empty()) {
        throw UsageError{"receive takes no file arguments."};
    }
    ReceiverOptions options;
    const auto dir = args.value("--dir");
    if (!dir) {
        throw UsageError{"receive needs --dir DIR."};
    }
    options.directory = *dir;
    if (const auto package = args.value("--import")) {
        for (const std::string& option : kListeningOptions) {
            // The list mixes plain flags with options that carry a value, so both lookups are
            // needed to notice each kind.
            if (args.has(option) || args.value(option)) {
                throw UsageError{"--import cannot be combined with " + option + "."};
            }
        }
        if (package->empty()) {
            throw UsageError{"--import needs a package file."};
        }
        // Returns before a receiver is created, so an import opens no port and announces nothing.
        return runImport(options.directory, *package, args.has("--json"));
    }
    if (auto code = args.value("--code")) {
        // A code counts only if pinDigits gives it back unchanged; the size test alone would let
        // four characters of another kind pass.
        if (code->size() != 4 || TessavoxTransferProtocol::pinDigits(*code) != *code) {
            throw UsageError{"The code must be exactly 4 digits."};
        }
        options.code = *code;
    }
    if (auto port = args.value("--port")) {
        // The limit is the largest value of uint16_t, so the cast cannot cut anything off. 0 is
        // accepted and leaves the choice of a free port to the system.
        options.port = static_cast<std::uint16_t>(parseNumber("--port", *port, 65535));
    }
    if (auto name = args.value("--name")) {
        options.name = *name;
    }
    if (auto model = args.value("--model")) {
        options.model = *model;
    }
    if (auto free = args.value("--free-bytes")) {
        options.freeBytes = parseNumber("--free-bytes", *free, UINT64_MAX);
    }
    const bool json = args.has("--json");

    std::unique_ptr<ReferenceReceiver> receiver;
    // A std::runtime_error from the constructor is reported as a command error with its own
    // message.
    try {
        receiver = std::make_unique<ReferenceReceiver>(options);
    } catch (const std::runtime_error& e) {
        throw CommandError{e.what()};
    }
    // The callbacks come from the connections' threads and the transfers from
    // the serving thread; one line at a time.
    std::mutex printing;
    // The three callbacks are installed before serveOne or serve is called. Each locks printing
    // for its whole output, so an event cannot land in the middle of a transfer report.
    receiver->onCodeChanged = [json, &printing](const std::string& code) {
        const std::lock_guard lock(printing);
        if (json) {
            printJsonLine({{"event", "code"}, {"code", code}});
        } else {
            std::cout << "Too many wrong codes. The new code is " << code << ".\n" << std::flush;
        }
    };
    // In JSON the delay is a plain count of seconds; the sentence uses the singular for exactly 1.
    receiver->onWrongCode = [json, &printing](std::chrono::seconds delay) {
        const std::lock_guard lock(printing);
        if (json) {
            printJsonLine({{"event", "wrongCode"}, {"delaySeconds", delay.count()}});
        } else {
            std::cout << "A wrong code was entered. No code is accepted for the next "
                      << delay.count() << (delay.count() == 1 ? " second" : " seconds") << ".\n"
                      << std::flush;
        }
    };
    // The Mac's name comes from the peer, so the sentence form passes it through terminalSafe.
    receiver->onBusy = [json, &printing](const std::string& macName) {
        const std::lock_guard lock(printing);
        if (json) {
            printJsonLine({{"event", "busy"}, {"macName", macName}});
        } else {
            std::cout << terminalSafe(macName)
                      << " sent the right code during another transfer and was told to try "
                         "again when it ends.\n"
                      << std::flush;
        }
    };
    // Blocked before the advertiser's thread starts, so only the watcher takes
    // them; declared after the receiver, so it ends before the receiver goes.
    StopSignals stopSignals;
    stopSignals.watch([&] { receiver->stop(); });

    // Announced after the signals are blocked, so the advertiser's thread
    // never takes them; withdrawn when the command returns.
    std::unique_ptr<ServiceAdvertiser> advertiser;
    if (!args.has("--no-advertise")) {
        // Uses the receiver's own port rather than options.port, which is still 0 when a free port
        // was asked for.
        advertiser = std::make_unique<ServiceAdvertiser>(options.name, options.model, receiver->port());
        if (!advertiser->available()) {
            // Advertising is optional, so its absence does not end the command. The notice goes to
            // stderr, which keeps stdout to one JSON object per line under --json.
            std::cerr << "DNS-SD is not available here; listening without advertising.\n";
            advertiser.reset();
        }
    }

    // Printed before serving begins, because the sender needs the code, and the port may have been
    // chosen only when the receiver was created.
    if (json) {
        printJsonLine({{"event", "listening"},
                       {"port", receiver->port()},
                       {"code", receiver->code()},
                       {"directory", options.directory.string()}});
    } else {
        std::cout << "Listening on port " << receiver->port() << ". Code: " << receiver->code()
                  << '\n'
                  << std::flush;
    }

    try {
        if (args.has("--once")) {
            // The mutex is taken only after serveOne returns. The callbacks lock it while a
            // transfer is being served, so holding it across the call would block them.
            const ReceivedTransfer t = receiver->serveOne();
            const std::lock_guard lock(printing);
            printTransfer(t, json);
            // A transfer that failed, was cancelled or was rejected gives the failure status, so a
            // script can test the outcome.
            return t.result == ReceivedTransfer::Result::completed ? kExitOK : kExitFailure;
        }
        // Called with each transfer that serve reports; the result is printed but does not affect
        // the exit status, unlike with --once.
        receiver->serve([json, &printing](const ReceivedTransfer& t) {
            const std::lock_guard lock(printing);
            printTransfer(t, json);
        });
    } catch (const std::exception&) {
        // Stopped by a signal.
    }
    return kExitOK;
}

}  // namespace tessavox::cli
