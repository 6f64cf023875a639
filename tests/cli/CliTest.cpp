#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"
#include "cli/CliBinary.hpp"

using namespace tessavox;
namespace fs = std::filesystem;

namespace {

using tessavox::testing::tessavoxBinary;

ToolResult runCommand(const std::vector<std::string>& args) { return runToolCapturing(tessavoxBinary(), args); }

class SampleLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCommand({"sample-library", tmp.path().string()}).exitStatus, 0);
        root = (tmp.path() / "root").string();
        home = (tmp.path() / "home").string();
    }
    fixtures::TemporaryFolder tmp;
    std::string root, home;
};

}  // namespace

TEST_F(SampleLibrary, ScanJsonSplitsTheListsAndMovesBackgroundDetections) {
    // A staging folder left behind three hours ago goes before the scan.
    const fs::path stale = tmp.path() / "tmp/TessavoxDrop-1234";
    fs::create_directories(stale);
    const auto old = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 3 * 3600;
    timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
    ::setenv("TMPDIR", (tmp.path() / "tmp").c_str(), 1);

    ToolResult r = runCommand({"scan", "--mac-root", root, "--home", home, "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_FALSE(fs::exists(stale));
    const auto j = nlohmann::json::parse(r.standardOutput);

    std::map<std::string, nlohmann::json> compatible, incompatible;
    for (const auto& p : j["compatible"]) {
        EXPECT_TRUE(compatible.emplace(p["displayName"].get<std::string>(), p).second)
            << "listed twice: " << p["displayName"];
        EXPECT_FALSE(p.contains("incompatibilityReason"));
    }
    for (const auto& p : j["incompatible"]) {
        incompatible.emplace(p["displayName"].get<std::string>(), p);
    }
    const std::map<std::string, std::string_view> reasons = {
        {"Massive", kIntelOnlyReason},     {"UAD Neve 1073", kUADReason},
        {"Vault Strings", kPaceReason},    {"Cipher Pad", kPaceEncryptedReason},
        // Its marker lies past the quick test's window: only the background
        // search finds it, on this first run with an empty cache.
        {"Prime Keys", kPaceReason},
    };
    for (const auto& [name, reason] : reasons) {
        ASSERT_TRUE(incompatible.count(name)) << name;
        EXPECT_EQ(incompatible[name]["incompatibilityReason"], std::string(reason)) << name;
        EXPECT_EQ(incompatible[name]["isSelected"], false);
    }
    EXPECT_TRUE(incompatible["Prime Keys"]["usesLikelyUnsupportedDRM"].get<bool>());

    const auto& diva = compatible.at("Diva");
    EXPECT_EQ(diva["format"], "VST3");
    EXPECT_EQ(diva["bundleURL"], root + "/Library/Audio/Plug-Ins/VST3/Diva.vst3");
    EXPECT_EQ(diva["vendorName"], "u-he");
    EXPECT_EQ(diva["category"], "instrument");
    EXPECT_FALSE(diva.contains("fromInstallerName"));
    EXPECT_EQ(diva["id"], root + "/Library/Audio/Plug-Ins/VST3/Diva.vst3|installed");
    EXPECT_GT(diva["assetFolders"].size(), 0u);
    EXPECT_EQ(compatible.at("Tape Wobble")["assetFolders"][0]["title"], "Factory Presets");
    EXPECT_TRUE(fs::exists(fs::path(home) / ".local/share/app.tessavox.companion/pace-scan-cache.json"));
}

TEST_F(SampleLibrary, InspectReportsArchitecturesAndEncryption) {
    const std::string vst3 = root + "/Library/Audio/Plug-Ins/VST3/";
    ToolResult r = runCommand({"inspect", "--json", "--mac-root", root, "--home", home,
                             vst3 + "Cipher Pad.vst3", vst3 + "Serum.vst3", vst3 + "Massive.vst3"});
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    const auto j = nlohmann::json::parse(r.standardOutput);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["archs"], nlohmann::json({"arm64"}));
    EXPECT_EQ(j[0]["arm64CodeLooksEncrypted"], true);
    EXPECT_EQ(j[1]["archs"], nlohmann::json({"x86_64", "arm64"}));
    EXPECT_EQ(j[1]["arm64CodeLooksEncrypted"], false);
    EXPECT_EQ(j[2]["hasAppleSilicon"], false);
}

TEST(Cli, UsageAndInputErrorsAreOneSentenceWithTheirExitStatus) {
    fixtures::TemporaryFolder tmp;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, 2, ""},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"scan", "--bogus"}, 2, "Unknown option --bogus."},
        {{"scan", "--home"}, 2, "The option --home needs a value."},
        {{"scan", "--mac-root", (tmp.path() / "nope").string()}, 1, "does not exist."},
        {{"inspect"}, 2, "inspect needs at least one bundle."},
        {{"inspect", (tmp.path() / "x.txt").string()}, 1, "is not a .vst3 or .component bundle."},
        {{"inspect", (tmp.path() / "Gone.vst3").string()}, 1, "There is no bundle at"},
    };
    for (const auto& c : cases) {
        ToolResult r = runCommand(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.standardError;
        EXPECT_NE(r.standardError.find(c.message), std::string::npos) << r.standardError;
    }
    EXPECT_EQ(runCommand({"scan", "--help"}).exitStatus, 0);
}

// Empty values name nothing, a file is not a folder: usage errors and clear
// sentences instead of library texts.
TEST(Cli, EmptyValuesAreUsageErrorsAndAFileIsNotAFolder) {
    fixtures::TemporaryFolder tmp;
    const std::string file = (tmp.path() / "plain.txt").string();
    fixtures::writeFileBytes(file, "x");
    const std::string dir = (tmp.path() / "d").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"receive", "--dir", ""}, 2, "The option --dir needs a value that is not empty."},
        {{"receive", "--dir", dir, "--name", ""}, 2, "The option --name needs a value that is not empty."},
        {{"send", "--device=", "--code", "1234", "Serum"}, 2,
         "The option --device needs a value that is not empty."},
        {{"pack", "--output", "", "Serum"}, 2, "The option --output needs a value that is not empty."},
        {{"sample-library", ""}, 2, "An argument is empty"},
        {{"inspect", ""}, 2, "An argument is empty"},
        {{"scan", "--mac-root", file}, 1, "The path given to --mac-root (" + file + ") is not a folder."},
    };
    for (const auto& c : cases) {
        ToolResult r = runCommand(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args[0] << ": " << r.standardError;
        EXPECT_NE(r.standardError.find(c.message), std::string::npos) << r.standardError;
        EXPECT_EQ(r.standardError.find("filesystem error"), std::string::npos) << r.standardError;
    }
    EXPECT_FALSE(fs::exists(dir));
}

// Every option a command takes is in its --help. An option is taken when the
// parser does not call it unknown; the trailing unknown option stops every
// command before it does anything.
TEST(Cli, HelpListsEveryOptionTheCommandTakes) {
    const std::vector<std::string> commands = {"scan", "inspect", "browse", "send",
                                               "pack", "unpack",  "receive", "sample-library"};
    const std::vector<std::string> options = {
        "--json",    "--keep",  "--mac-root", "--home", "--output", "--all",          "--address",
        "--device",  "--seconds", "--code",   "--dir",  "--port",   "--name",         "--model",
        "--free-bytes", "--once", "--no-advertise", "--import", "--plugins", "--preset-files"};
    for (const auto& command : commands) {
        const ToolResult help = runCommand({command, "--help"});
        ASSERT_EQ(help.exitStatus, 0) << command;
        for (const auto& option : options) {
            const ToolResult r = runCommand({command, option + "=x", "--zzz-not-an-option"});
            ASSERT_EQ(r.exitStatus, 2) << command << " " << option << ": " << r.standardError;
            const bool taken = r.standardError.find("Unknown option " + option + "=x") == std::string::npos;
            if (taken) {
                EXPECT_NE(help.standardOutput.find(option), std::string::npos)
                    << command << " takes " << option << " but its --help does not say so";
            }
        }
    }
    const ToolResult version = runCommand({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(version.standardOutput.starts_with("tessavox ")) << version.standardOutput;
}

// Output that cannot be written is a failure, not a success with nothing shown.
TEST(Cli, WriteErrorOnStandardOutputExitsOne) {
    fixtures::TemporaryFolder tmp;
    fs::create_directories(tmp.path() / "root");
    fs::create_directories(tmp.path() / "home");
    for (const std::string command : {"\"$0\" --version", "\"$0\" scan --json --mac-root \"$1\" --home \"$2\""}) {
        ToolResult r = runToolCapturing("/bin/sh", {"-c", "exec " + command + " >/dev/full", tessavoxBinary().string(),
                                                    (tmp.path() / "root").string(),
                                                    (tmp.path() / "home").string()});
        EXPECT_EQ(r.exitStatus, 1) << command << r.standardError;
        EXPECT_NE(r.standardError.find("Could not write to standard output: No space left on device."),
                  std::string::npos)
            << r.standardError;
    }
}
