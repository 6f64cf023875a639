// tessavox-companion: the main window over the Mac's plug-ins, or, with
// --demo, over the built-in sample library with a loopback device to send to.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/platform/HostEnvironment.hpp"
#include "support/SampleLibrary.hpp"
#include "ui/CompanionWindow.hpp"
#include "ui/DemoDevice.hpp"
#include "ui/FileOpenRouter.hpp"
#include "ui/WindowScreenshots.hpp"

namespace fs = std::filesystem;
using namespace tessavox;

namespace {

constexpr const char* kUsage =
    "Usage: tessavox-companion [--mac-root DIR] [--home DIR] [--demo] [FILE...]\n"
    "\n"
    "Opens the Tessavox Companion window. Each FILE (a .dmg, .pkg, .zip, .vst3 or\n"
    ".component) is unpacked as if dropped on the window.\n"
    "  --mac-root DIR  read the Mac's fixed folders (/Library/...) under DIR\n"
    "  --home DIR      use DIR as the user's home folder\n"
    "  --demo          use the built-in sample library and a loopback device\n"
    "                  named \"Demo iPad\" whose code is printed here\n"
    "  --screenshots DIR  draw the window off screen into PNG files in DIR, then quit\n"
    "  --help          show this text\n";

// Filled by parse. An empty optional means the option was not given. With demo set, main uses the
// sample library's folders and does not read macRoot or home.
struct Options {
    std::optional<fs::path> macRoot;
    std::optional<fs::path> home;
    bool demo = false;
    std::optional<fs::path> screenshots;
};

// Exit status 2 with a sentence on a usage error, 0 after --help.
std::optional<int> parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read the value as an option. A missing or empty value and a path that is not an existing
        // directory are refused. The stored path is absolute and normalised: run from /a, "b/../c"
        // becomes /a/c.
        auto folder = [&](std::optional<fs::path>& into) -> bool {
            if (i + 1 >= argc || std::strlen(argv[i + 1]) == 0) {
                std::fprintf(stderr, "tessavox-companion: the option %s needs a folder.\n", arg.c_str());
                return false;
            }
            const fs::path dir = argv[++i];
            std::error_code ec;
            // The error code form answers false when the lookup itself fails, so an unreadable
            // path gets the same message instead of an exception.
            if (!fs::is_directory(dir, ec)) {
                std::fprintf(stderr, "tessavox-companion: the folder given to %s (%s) does not exist.\n",
                             arg.c_str(), dir.c_str());
                return false;
            }
            into = fs::absolute(dir).lexically_normal();
            return true;
        };
        // Ends parsing at once: later arguments are not looked at, while a mistake in an earlier
        // one has already returned 2.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--screenshots") {
            // Does not use the folder helper, because this folder need not exist yet:
            // writeScreenshots creates it.
            if (i + 1 >= argc || std::strlen(argv[i + 1]) == 0) {
                std::fprintf(stderr, "tessavox-companion: the option --screenshots needs a folder.\n");
                return 2;
            }
            options.screenshots = fs::absolute(argv[++i]);
        } else if (arg == "--mac-root") {
            if (!folder(options.macRoot)) return 2;
        } else if (arg == "--home") {
            // rfind with position 0 is a prefix test. Of the arguments that reach this point, only
            // those that start with "--" and hold no '=' are refused. Plain names are left alone,
            // since main collects the files later from the application's arguments.
            if (!folder(options.home)) return 2;
        } else if (arg.rfind("-", 0) == 0 && arg.find('=') == std::string::npos) {
            // Qt's own options (-platform, -style …) pass through.
            if (arg.rfind("--", 0) == 0) {
                std::fprintf(stderr, "tessavox-companion: unknown option %s.\n%s", arg.c_str(), kUsage);
                return 2;
            }
        }
    }
    // No status means that main should go on and open the window.
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Parsed before QGuiApplication exists, so --help and usage errors need no display.
    if (auto status = parse(argc, argv, options)) {
        return *status;
    }

    // Qt takes the options it knows out of the argument list here, so they are gone when the files
    // are collected below.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tessavox Companion"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TESSAVOX_VERSION));
    // Desktops match the window to its entry (packaging/linux) by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tessavox.companion"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("tessavox.app"));
    ui::CompanionWindow::prepareApplication();

    HostEnvironment environment = HostEnvironment::fromProcess();
    // Starts from the platform's own discovery. The demo passes both functions to its device and
    // uses what it gets back in their place.
    ui::CompanionWindowParts parts{environment, ui::systemBrowserFactory(), ui::systemEndpointResolver()};

    // Demo: everything lives in one temporary folder, removed at exit.
    QTemporaryDir demoFolder;
    // Declared after demoFolder, so on every return it is destroyed first, while the folder it
    // works in still exists.
    std::unique_ptr<ui::DemoDevice> demoDevice;
    if (options.demo) {
        if (!demoFolder.isValid()) {
            std::fprintf(stderr, "tessavox-companion: could not create a temporary folder for the demo.\n");
            return 1;
        }
        const fs::path base = demoFolder.path().toStdString();
        const auto layout = fixtures::writeSampleLibrary(base / "mac");
        parts.environment = parts.environment.withSystemRoot(layout.root).withHome(layout.home);
        try {
            demoDevice = std::make_unique<ui::DemoDevice>(base / "device");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tessavox-companion: %s\n", e.what());
            return 1;
        }
        // False is not an error: the demo goes on, and only the printed line changes to say that
        // the device is listed directly.
        const bool announced = demoDevice->announce();
        parts.browserFactory = demoDevice->browserFactory(parts.browserFactory);
        parts.resolver = demoDevice->resolver(parts.resolver);
        std::printf("Demo: the sample library is in %s.\n"
                    "Demo iPad listens on 127.0.0.1:%u (%s); type its code %s in the window to send.\n",
                    base.c_str(), static_cast<unsigned>(demoDevice->port()),
                    announced ? "announced over DNS-SD" : "listed directly: no DNS-SD daemon answered",
                    demoDevice->code().c_str());
        // stdout may be block-buffered when it is a pipe, and the code has to be readable while
        // the window is still open.
        std::fflush(stdout);
    } else {
        // Each option replaces only its own part, so --home alone leaves the system root as the
        // host environment has it.
        if (options.macRoot) parts.environment = parts.environment.withSystemRoot(*options.macRoot);
        if (options.home) parts.environment = parts.environment.withHome(*options.home);
    }

    int status = 0;
    {
        // The inner scope destroys the window before demoDevice is reset. The window's browser
        // factory and resolver come from that device in the demo, so the device has to outlive the
        // window. parts is moved from here and must not be read afterwards.
        ui::CompanionWindow window(std::move(parts));
        if (!window.show()) {
            std::fprintf(stderr, "tessavox-companion: the window could not be loaded.\n");
            return 1;
        }
        if (options.screenshots) {
            // exec() is not needed on this path, because writeScreenshots processes events itself;
            // its result becomes the exit status.
            status = ui::writeScreenshots(window, *options.screenshots) ? 0 : 1;
        } else {
            // Linux hands files to open over as arguments (the desktop entry's
            // %F); macOS sends open events itself.
            ui::FileOpenRouter::postOpenEvents(
                ui::FileOpenRouter::filesInArguments(QCoreApplication::arguments()));
            status = QGuiApplication::exec();
        }
    }
    demoDevice.reset();
    return status;
}
