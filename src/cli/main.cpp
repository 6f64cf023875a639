// The `tessavox` command: a thin shell over the core.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "cli/TerminalText.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tessavox <command> [options]\n"
    "\n"
    "commands:\n"
    "  scan             list the installed plug-ins and whether each can run on the device\n"
    "  inspect BUNDLE…  inspect given .vst3 / .component bundles\n"
    "  browse           list the devices on the network that are ready to receive\n"
    "  send (--device NAME | --address HOST:PORT) --code NNNN PLUGIN…\n"
    "                   send plug-ins to a device\n"
    "  pack --output FILE PLUGIN…  write plug-ins into one .tessavox package\n"
    "  unpack FILE…     open downloaded installers (.dmg, .pkg, .zip) without installing\n"
    "  receive --dir DIR  receive plug-ins as the device app does (reference receiver)\n"
    "  sample-library DIR  write a realistic Mac plug-in library to try the others on\n"
    "\n"
    "Run 'tessavox <command> --help' for the options of one command,\n"
    "'tessavox --version' for the version.\n";

// A library's own exception text ("filesystem error: status: ...") is not a
// sentence for the user; say what failed and on which file instead.
std::string sentenceFor(const std::exception& e) {
    if (const auto* f = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        const std::string reason = f->code().message();
        if (f->path1().empty()) {
            return "A file operation failed: " + reason + ".";
        }
        return "Could not use " + f->path1().string() + ": " + reason + ".";
    }
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
        return "The command failed: " + s->code().message() + ".";
    }
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        return "There is not enough memory to finish the command.";
    }
    // Our own errors carry a complete sentence.
    return e.what();
}

// Output to a full disk or a closed pipe must not end with status 0.
int checkedStandardOutput(int status) {
    errno = 0;
    std::cout.flush();
    int error = errno;
    const bool flushed = std::fflush(stdout) == 0;
    if (error == 0) {
        error = errno;
    }
    if (flushed && std::cout.good() && std::ferror(stdout) == 0) {
        return status;
    }
    std::cerr << "tessavox: Could not write to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << ".\n";
    return status == tessavox::cli::kExitOK ? tessavox::cli::kExitFailure : status;
}

int runCommand(const std::string& command, const std::vector<std::string>& args) {
    using namespace tessavox::cli;
    if (command == "scan") {
        return runScan(args);
    }
    if (command == "inspect") {
        return runInspect(args);
    }
    if (command == "send") {
        return runSend(args);
    }
    if (command == "pack") {
        return runPack(args);
    }
    if (command == "unpack") {
        return runUnpack(args);
    }
    if (command == "browse") {
        return runBrowse(args);
    }
    if (command == "receive") {
        return runReceive(args);
    }
    if (command == "sample-library") {
        return runSampleLibrary(args);
    }
    std::cerr << "tessavox: unknown command '" << terminalSafe(command) << "'.\n" << kUsage;
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessavox::cli;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return checkedStandardOutput(args.empty() ? kExitUsage : kExitOK);
    }
    if (args[0] == "--version") {
        std::cout << "tessavox " << TESSAVOX_VERSION << '\n';
        return checkedStandardOutput(kExitOK);
    }
    const std::string command = args[0];
    args.erase(args.begin());
    int status = kExitFailure;
    try {
        status = runCommand(command, args);
    } catch (const UsageError& e) {
        std::cerr << "tessavox " << terminalSafe(command) << ": " << terminalSafe(e.message)
                  << "\nRun 'tessavox " << terminalSafe(command) << " --help' for its options.\n";
        status = kExitUsage;
    } catch (const CommandError& e) {
        std::cerr << "tessavox: " << terminalSafe(e.message) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "tessavox: " << terminalSafe(sentenceFor(e)) << '\n';
    }
    return checkedStandardOutput(status);
}
