/*
 * Runs `tessavox unpack` on files built for the test: a disk image, a broken installer package, a
 * FIFO, a bundle folder and a locked file. Each test points TMPDIR at a private folder before it
 * starts the command, then checks the exit status, the output and how many staging folders are
 * left there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "cli/CliBinary.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "support/MachOWriter.hpp"
#include "support/UdifBuilder.hpp"

using namespace tessavox;
using namespace tessavox::fixtures;
namespace fs = std::filesystem;

namespace {

// One JSON value per line. parse throws on anything else, so a stray line of plain text fails the
// test.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Counts direct children only, and the folder has to exist. Other files there are not counted.
std::size_t stagingFolders(const fs::path& tmp) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp)) {
        n += e.path().filename().string().starts_with("TessavoxDrop-") ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(UnpackCommand, ReportsEachFileAndRemovesStagingUnlessKept) {
    TemporaryFolder dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    BundleSpec spec;
    spec.bundleName = "Foo.vst3";
    spec.executableName = "Foo";
    // Names the same executable as the one written into the bundle.
    spec.plist = nlohmann::json{{"CFBundleExecutable", "Foo"}};
    spec.executableBytes = writeThinMachO(MachOSlice{});
    buildBundle(dir.path() / "volume", spec);
    const fs::path image = dir.path() / "Foo Installer.dmg";
    buildDiskImage(dir.path() / "volume", image);
    std::ofstream(dir.path() / "Broken.pkg") << "not a package";

    const fs::path binary = tessavox::testing::tessavoxBinary();
    ToolResult r = runToolCapturing(
        binary, {"unpack", "--json", image.string(), (dir.path() / "Broken.pkg").string()});
    // One of the two files failed, which is enough for status 1, yet the result of the other is
    // still printed.
    EXPECT_EQ(r.exitStatus, 1) << r.standardError;
    const auto lines = jsonLines(r.standardOutput);
    ASSERT_EQ(lines.size(), 2u) << r.standardOutput;
    EXPECT_EQ(lines[0]["file"], image.string());
    ASSERT_EQ(lines[0]["plugins"].size(), 1u);
    EXPECT_EQ(lines[0]["plugins"][0]["bundleName"], "Foo.vst3");
    EXPECT_EQ(lines[0]["plugins"][0]["fromInstallerName"], "Foo Installer.dmg");
    // The path shows where the staging folder was; it is gone once the command has ended.
    EXPECT_TRUE(lines[0]["stagingDirectory"].get<std::string>().starts_with((tmp / "TessavoxDrop-").string()));
    // The whole object is compared, so a further key would fail as well.
    EXPECT_EQ(lines[1], (nlohmann::json{{"file", (dir.path() / "Broken.pkg").string()},
                                        {"error", "Could not expand installer package Broken.pkg."},
                                        {"code", 3}}));
    EXPECT_EQ(stagingFolders(tmp), 0u) << "removed at exit, also after a failure";

    r = runToolCapturing(binary, {"unpack", "--keep", image.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_NE(r.standardOutput.find("1 plug-in"), std::string::npos) << r.standardOutput;
    // The count was 0 before this run, so the one folder is what --keep left.
    EXPECT_EQ(stagingFolders(tmp), 1u);
}

// A FIFO would block the first read for ever: refused before it is opened.
// Names from inside a download reach the terminal escaped.
TEST(UnpackCommand, RefusesWhatIsNotAFileAndEscapesNames) {
    TemporaryFolder dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path binary = tessavox::testing::tessavoxBinary();

    const fs::path fifo = dir.path() / "fifo.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ToolResult r = runToolCapturing(binary, {"unpack", "--json", fifo.string()});
    EXPECT_EQ(r.exitStatus, 1) << r.standardError;
    // at() throws if the command printed nothing, where an index would read past the end.
    EXPECT_EQ(jsonLines(r.standardOutput).at(0)["error"],
              "fifo.zip is not a file or a folder, so it cannot be unpacked.");

    BundleSpec spec;
    // A file name on Linux or macOS may hold these bytes; only the slash and NUL are ruled out.
    spec.bundleName = "Evil\x1b[2J\x1b]0;PWNED\a.vst3";
    spec.executableName = "Evil";
    spec.plist = nlohmann::json{{"CFBundleExecutable", "Evil"}};
    spec.executableBytes = writeThinMachO(MachOSlice{});
    const fs::path bundle = buildBundle(dir.path() / "downloads", spec);
    // The trailing slash is what completion in a shell adds to a folder. The bundle's name must
    // still be found.
    r = runToolCapturing(binary, {"unpack", bundle.string() + "/"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ((r.standardOutput + r.standardError).find_first_of("\x1b\a"), std::string::npos)
        << r.standardOutput;
    EXPECT_NE(r.standardOutput.find("Evil\\x1b[2J\\x1b]0;PWNED\\x07"), std::string::npos)
        << r.standardOutput;
    EXPECT_EQ(stagingFolders(tmp), 0u);
}

// A file the user may not read says so, instead of "no plug-ins found". As
// root every file is readable, so the command then runs as nobody.
TEST(UnpackCommand, UnreadableFileSaysPermissionDenied) {
    TemporaryFolder dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    // Another user must be able to pass through this folder, or the error would be about the
    // folder and not the file.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The staging folder has to be creatable by whichever user the command runs as.
    fs::permissions(tmp, fs::perms::all);
    const fs::path locked = dir.path() / "Locked.zip";
    writeFileBytes(locked, "PK");
    // Not even the owner may read it, so the test also holds when run as an ordinary user.
    fs::permissions(locked, fs::perms::none);

    std::vector<std::string> args = {tessavox::testing::tessavoxBinary().string(), "unpack", "--json",
                                     locked.string()};
    // Taken before args is changed below.
    fs::path program = args.front();
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "needs setpriv to drop root's right to read every file";
        }
        program = "/usr/bin/setpriv";
        // As root, setpriv is the program and the command with its path follows "--" as arguments,
        // running under an id without root's rights.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    } else {
        // runToolCapturing takes the program separately, so its path must not be passed again as
        // the first argument.
        args.erase(args.begin());
    }
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const ToolResult r = runToolCapturing(program, args);
    EXPECT_EQ(r.exitStatus, 1) << r.standardError;
    const auto lines = jsonLines(r.standardOutput);
    ASSERT_EQ(lines.size(), 1u) << r.standardOutput << r.standardError;
    EXPECT_EQ(lines[0]["error"], "Could not read Locked.zip: permission denied.");
    // A code of its own: the package that could not be expanded in the first test gives 3, with
    // the same exit status 1.
    EXPECT_EQ(lines[0]["code"], 6);
    EXPECT_EQ(stagingFolders(tmp), 0u);
}
