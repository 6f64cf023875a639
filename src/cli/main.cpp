// The `tessavox` command: a thin shell over the core.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"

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
    "Run 'tessavox <command> --help' for the options of one command.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace tessavox::cli;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return args.empty() ? kExitUsage : kExitOK;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    try {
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
        std::cerr << "tessavox: unknown command '" << command << "'.\n" << kUsage;
        return kExitUsage;
    } catch (const UsageError& e) {
        std::cerr << "tessavox " << command << ": " << e.message << "\nRun 'tessavox " << command
                  << " --help' for its options.\n";
        return kExitUsage;
    } catch (const CommandError& e) {
        std::cerr << "tessavox: " << e.message << '\n';
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "tessavox: " << e.what() << '\n';
        return kExitFailure;
    }
}
