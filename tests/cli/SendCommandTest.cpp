/*
 * Runs `tessavox send` against a receiver living in the test process. The fixture builds a sample
 * Mac and a receiver on a loopback port, and sendArgs points the command at both. The first test
 * serves one transfer on a thread and compares the command's report with what the device counted;
 * the second never serves, since each of its commands has to be refused before it connects.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "support/FakeMacLayout.hpp"
#include "cli/CliBinary.hpp"

using namespace tessavox;
namespace fs = std::filesystem;

namespace {

using tessavox::testing::tessavoxBinary;

class SendCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without its library.
        ASSERT_EQ(runToolCapturing(tessavoxBinary(), {"sample-library", (tmp.path() / "mac").string()}).exitStatus, 0);
        ReceiverOptions options;
        options.directory = tmp.path() / "device";
        options.code = "2468";
        options.bindAddress = "127.0.0.1";
        // Its port is known from here on, which sendArgs needs, but nothing is answered until a
        // test calls serveOne.
        receiver = std::make_unique<ReferenceReceiver>(options);
    }
    std::vector<std::string> sendArgs(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"send",       "--address",
                                         "127.0.0.1:" + std::to_string(receiver->port()),
                                         "--mac-root", (tmp.path() / "mac/root").string(),
                                         "--home",     (tmp.path() / "mac/home").string(),
                                         "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Declared before the receiver and so destroyed after it: the folder outlives the object that
    // writes into it.
    fixtures::TemporaryFolder tmp;
    std::unique_ptr<ReferenceReceiver> receiver;
};

}  // namespace

// The code folds to 2468: full-width digits count as digits and the hyphen is dropped. "serum" in
// lower case still finds Serum.
TEST_F(SendCommand, SendsNamedPluginsWithTheirFoldersAndReportsTheDevicesCounts) {
    ReceivedTransfer received;
    std::thread device([&] { received = receiver->serveOne(); });
    // Typed partly in full-width digits, as a Japanese keyboard gives them.
    ToolResult r = runToolCapturing(tessavoxBinary(), sendArgs({"--code", "\uff12" "4-\uff16" "8", "serum", "Diva.vst3"}));
    // The thread fills `received`, so it may be read only after the join.
    device.join();
    ASSERT_EQ(r.exitStatus, 0) << r.standardOutput << r.standardError;
    const auto j = nlohmann::json::parse(r.standardOutput);
    EXPECT_EQ(j["state"], "completed");
    // With --address the command reports the address itself as the device's name.
    EXPECT_EQ(j["deviceName"], "127.0.0.1:" + std::to_string(receiver->port()));
    EXPECT_EQ(j["requestedCount"], 2);
    EXPECT_EQ(j["importedCount"], 2);
    EXPECT_EQ(j["fileCount"], received.filesWritten);
    EXPECT_EQ(received.result, ReceivedTransfer::Result::completed);
    EXPECT_TRUE(fs::exists(tmp.path() / "device/plugins/Serum.vst3/Contents/Info.plist"));
    // Only plug-ins were named; their preset and data folders must come along.
    EXPECT_TRUE(fs::exists(tmp.path() / "device/library/Audio/Presets/Xfer Records/Serum Presets"));
    EXPECT_TRUE(fs::exists(tmp.path() / "device/library/Application Support/u-he/Diva.data"));
}

TEST_F(SendCommand, RefusesUnknownAndIncompatiblePluginsAndBadCodesBeforeConnecting) {
    struct Case {
        std::vector<std::string> extra;
        int status;
        std::string text;
    };
    // Status 2 is for a wrong command line, 1 for a plug-in that was found but can't be sent. With
    // "24a" and no plug-in, the lack of a plug-in is reported first. --device clashes with the
    // --address that sendArgs adds.
    const std::vector<Case> cases = {
        {{"--code", "2468", "Serm"}, 2, "No installed plug-in is named 'Serm'. Did you mean 'Serum'"},
        {{"--code", "2468", "Massive"}, 1, "Massive can't be sent: Older Intel-only"},
        {{"--code", "24a"}, 2, "send needs at least one plug-in, or --all."},
        {{"--code", "2468", "--all", "Serum"}, 2, "--all cannot be combined with plug-in names."},
        {{"--code", "246", "Serum"}, 2, "The code must be exactly 4 digits."},
        // Numerals that are not decimal digits do not make up the missing digit.
        {{"--code", "246\u00bd", "Serum"}, 2, "The code must be exactly 4 digits."},
        {{"--code", "2468", "--device", "Studio iPad", "Serum"}, 2,
         "send needs either --device NAME or --address HOST:PORT."},
        {{"--code", "2468", "--seconds", "0", "Serum"}, 2, "--seconds must be a number from 0.1 to 3600."},
    };
    for (const auto& c : cases) {
        ToolResult r = runToolCapturing(tessavoxBinary(), sendArgs(c.extra));
        EXPECT_EQ(r.exitStatus, c.status) << r.standardError;
        // Both streams are searched, so a case need not say where its text appears.
        EXPECT_NE((r.standardError + r.standardOutput).find(c.text), std::string::npos)
            << r.standardError << r.standardOutput;
    }
}
