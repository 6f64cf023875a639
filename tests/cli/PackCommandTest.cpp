// `tessavox pack` end to end: the package read by an independent reader and
// imported by the receiver, which must then hold exactly what a direct send
// of the same plug-ins writes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "cli/CliBinary.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "support/SampleData.hpp"

using namespace tessavox;
namespace fs = std::filesystem;

namespace {

// Lists everything below the folder as sorted "path kind" strings, so two trees compare with one
// EXPECT_EQ. Paths are relative to the root, which lets trees in different places match. A file
// adds its size but not its bytes: five bytes in a.txt give "a.txt file:5".
std::set<std::string> treeBelow(const fs::path& root) {
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The link test comes first because is_directory() follows links: a link to a folder would
        // otherwise be listed as "dir" and its target lost.
        std::string kind = it->is_symlink() ? "link:" + fs::read_symlink(it->path()).string()
                           : it->is_directory() ? "dir"
                                                : "file:" + std::to_string(it->file_size());
        entries.insert(it->path().lexically_relative(root).string() + " " + kind);
    }
    return entries;
}

// Looks at direct children only. The folder has to exist, because directory_iterator throws
// otherwise.
bool holdsStagingFolder(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with("TessavoxPkg-")) {
            return true;
        }
    }
    return false;
}

// The export has begun copying into a staging folder or writing the package.
bool exportUnderWay(const fs::path& temporary, const fs::path& out) {
    if (holdsStagingFolder(temporary)) {
        return true;
    }
    // The output folder also holds the older package, so a file there counts only if its name ends
    // in ".partial".
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().filename().string().ends_with(".partial")) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Packs two plug-ins, lists the archive with unzip, imports it, then sends the same two over
// loopback to a receiver in this process and compares both trees. Later stages use what earlier
// ones produced, so a bad exit status ends the test at once.
TEST(PackCommand, PackageHoldsWhatADirectSendWrites) {
    fixtures::TemporaryFolder tmp;
    const fs::path binary = tessavox::testing::tessavoxBinary();
    ASSERT_EQ(runToolCapturing(binary, {"sample-library", (tmp.path() / "mac").string()}).exitStatus, 0);
    // Shared by `pack` and `send`, so both read the same sample machine and a difference between
    // the trees comes from the route, not the source.
    const std::vector<std::string> where = {"--mac-root", (tmp.path() / "mac/root").string(), "--home",
                                            (tmp.path() / "mac/home").string()};
    const fs::path package = tmp.path() / "Two.tessavox";

    std::vector<std::string> pack = {"pack", "--output", package.string(), "--json"};
    pack.insert(pack.end(), where.begin(), where.end());
    pack.insert(pack.end(), {"Serum", "Diva.vst3"});
    ToolResult r = runToolCapturing(binary, pack);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError << r.standardOutput;
    // Parsing the whole output also proves that --json prints one document with nothing around it.
    EXPECT_EQ(nlohmann::json::parse(r.standardOutput)["file"], package.string());

    // An independent reader sees the layout: manifest, both roots, the bundles.
    r = runToolCapturing("/usr/bin/unzip", {"-Z1", package.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    // A set, because only the presence of a name matters here, not its place in the archive.
    std::set<std::string> names;
    std::istringstream lines(r.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        names.insert(line);
    }
    // The names with a trailing slash are folder entries of their own: both roots must be stored,
    // not merely implied by longer paths.
    for (const char* name : {"manifest.json", "Plugins/", "Library/", "Plugins/Serum.vst3/Contents/Info.plist",
                             "Plugins/Diva.vst3/Contents/Info.plist"}) {
        EXPECT_TRUE(names.contains(name)) << name << " missing from\n" << r.standardOutput;
    }
    // With -p unzip writes just the bytes of the entry, so its output parses as JSON directly.
    r = runToolCapturing("/usr/bin/unzip", {"-p", package.string(), "manifest.json"});
    const auto manifest = nlohmann::json::parse(r.standardOutput);
    EXPECT_EQ(manifest["schemaVersion"], 1);
    ASSERT_EQ(manifest["plugins"].size(), 2u);
    // The manifest keeps the order of the command line, and "Serum", typed without its extension,
    // is recorded under the full bundle name.
    EXPECT_EQ(manifest["plugins"][0]["bundleName"], "Serum.vst3");
    EXPECT_EQ(manifest["plugins"][1]["bundleName"], "Diva.vst3");

    r = runToolCapturing(binary, {"receive", "--dir", (tmp.path() / "imported").string(), "--import",
                                  package.string(), "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.standardError << r.standardOutput;

    ReceiverOptions options;
    options.directory = tmp.path() / "sent";
    options.code = "2468";
    options.bindAddress = "127.0.0.1";
    ReferenceReceiver receiver(options);
    // serveOne runs beside the blocking call that runs `send`. The receiver exists before the
    // thread starts, so its port can already go into the address.
    std::thread device([&] { receiver.serveOne(); });
    std::vector<std::string> send = {"send", "--address", "127.0.0.1:" + std::to_string(receiver.port()),
                                     "--code", "2468"};
    send.insert(send.end(), where.begin(), where.end());
    send.insert(send.end(), {"Serum", "Diva.vst3"});
    r = runToolCapturing(binary, send);
    // Joined before the assertion: leaving the test with a joinable thread would end the whole
    // program.
    device.join();
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;

    // The export lets a later source win where the send keeps the first; the
    // sample library has no such overlap, so both trees agree entry for entry.
    EXPECT_EQ(treeBelow(tmp.path() / "imported"), treeBelow(tmp.path() / "sent"));
}

TEST(PackCommand, NeedsAnOutputAndPlugins) {
    const fs::path binary = tessavox::testing::tessavoxBinary();
    // Status 2 marks a wrong command line, as opposed to 1 for a command that fails while working.
    // The first call lacks the output, the second the plug-ins.
    EXPECT_EQ(runToolCapturing(binary, {"pack", "Serum"}).exitStatus, 2);
    EXPECT_EQ(runToolCapturing(binary, {"pack", "--output", "/tmp/x.tessavox"}).exitStatus, 2);
}

// The parameter is the number of the signal to send.
class PackCommandSignal : public ::testing::TestWithParam<int> {};

// A closed terminal or a polite kill ends `pack` like Ctrl-C: the package it
// would have replaced is untouched and nothing of the export is left behind.
TEST_P(PackCommandSignal, CancelsAndKeepsTheOlderPackage) {
    fixtures::TemporaryFolder tmp;
    const fs::path binary = tessavox::testing::tessavoxBinary();
    ASSERT_EQ(runToolCapturing(binary, {"sample-library", (tmp.path() / "mac").string()}).exitStatus, 0);
    // Enough content that the export is still running when the signal comes.
    for (int i = 0; i < 16; ++i) {
        // 16 files of 8 MiB make 128 MiB. The index is the seed.
        fixtures::writeFileBytes(tmp.path() / "mac/root/Library/Audio/Plug-Ins/VST3/Serum.vst3/Contents/Resources" /
                                     ("big" + std::to_string(i) + ".wav"),
                                 fixtures::halfRandomBytes(8u << 20, static_cast<unsigned>(i)));
    }
    const fs::path out = tmp.path() / "out";
    const fs::path temporary = tmp.path() / "t";
    fs::create_directories(out);
    fs::create_directories(temporary);
    fixtures::writeFileBytes(out / "Mine.tessavox", "an older package");

    // Must outlive the spawn, as envp points into it. A private temporary folder means that a
    // staging folder seen there belongs to this child.
    const std::string tmpdir = "TMPDIR=" + temporary.string();
    std::vector<std::string> args = {binary.string(),
                                     "pack",
                                     "--output",
                                     (out / "Mine.tessavox").string(),
                                     "--mac-root",
                                     (tmp.path() / "mac/root").string(),
                                     "--home",
                                     (tmp.path() / "mac/home").string(),
                                     "Serum.vst3"};
    // These pointers lead into the strings of args, so args must not change before the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The child's whole environment is this one variable; nothing is inherited from the test.
    std::vector<char*> envp = {const_cast<char*>(tmpdir.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    // Wait for the export to be under way (a condition, not a delay).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!exportUnderWay(temporary, out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The loop also ends at the deadline, so the condition is asked again before the signal goes
    // out.
    ASSERT_TRUE(exportUnderWay(temporary, out));
    ::kill(pid, GetParam());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child has to catch the signal and exit by itself. Death by the signal's default action
    // fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(fixtures::readFileBytes(out / "Mine.tessavox"), "an older package");
    // Exactly one entry, the older package, so no ".partial" file stayed beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_FALSE(holdsStagingFolder(temporary));
}

// Named by hand: sigabbrev_np is glibc's own.
INSTANTIATE_TEST_SUITE_P(Signals, PackCommandSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) -> std::string {
                             // The default stands for SIGHUP, the one value left in the list. A
                             // further signal needs its own case, because test names in a suite
                             // must be unique.
                             switch (p.param) {
                             case SIGINT: return "INT";
                             case SIGTERM: return "TERM";
                             default: return "HUP";
                             }
                         });
