/*
 * Writes a sample plug-in library into one folder and prints the --mac-root and --home options
 * that point a scan at it. Arguments are checked before anything is written.
 */
#include <iostream>

#include "cli/CommandLine.hpp"
#include "cli/Commands.hpp"
#include "support/SampleLibrary.hpp"

namespace tessavox::cli {

int runSampleLibrary(const std::vector<std::string>& rawArgs) {
    ParsedArguments args = parseArguments(rawArgs, {"--plugins", "--preset-files"}, {});
    if (args.has("--help")) {
        std::cout << "usage: tessavox sample-library [--plugins N --preset-files M] DIR\n"
                     "\n"
                     "Writes a realistic Mac plug-in library under DIR/root (the system root)\n"
                     "and DIR/home (the user's home). --plugins adds N generated plug-ins with\n"
                     "M preset files between them, for measuring the scan.\n";
        return kExitOK;
    }
    if (args.positional.size() != 1) {
        throw UsageError{"sample-library needs exactly one folder."};
    }
    fixtures::SampleLibraryOptions options;
    // A missing option counts as 0. The whole text must be a number, so "12k" is refused because
    // parsing stops after 2 of 3 characters; "-5" wraps to a huge value and fails the limit. Text
    // that stoull cannot parse reaches the same usage error.
    auto number = [](const std::string& option, const std::optional<std::string>& v) -> std::size_t {
        if (!v) {
            return 0;
        }
        try {
            std::size_t used = 0;
            const unsigned long long n = std::stoull(*v, &used);
            if (used == v->size() && n <= 10'000'000) {
                return static_cast<std::size_t>(n);
            }
        } catch (const std::exception&) {
        }
        throw UsageError{"The option " + option + " needs a whole number up to 10,000,000."};
    };
    options.generatedPlugins = number("--plugins", args.value("--plugins"));
    options.generatedPresetFiles = number("--preset-files", args.value("--preset-files"));
    // Any standard exception while writing becomes a command error that carries its message.
    try {
        const auto layout = fixtures::writeSampleLibrary(args.positional[0], options);
        std::cout << "Sample library written: --mac-root " << layout.root.string() << " --home "
                  << layout.home.string() << '\n';
    } catch (const std::exception& e) {
        throw CommandError{"Could not write the sample library: " + std::string(e.what())};
    }
    return kExitOK;
}

}  // namespace tessavox::cli
