// `browse` and `send --device` against a receiver that advertises itself, all
// inside the private DNS-SD namespace of scripts/dnssd-netns (no multicast
// leaves the machine).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/RunTool.hpp"
#include "cli/CliBinary.hpp"
#include "support/FakeMacLayout.hpp"

using namespace tessavox;
namespace fs = std::filesystem;

namespace {

fs::path netnsScript() {
    return fs::path(TESSAVOX_SOURCE_DIR) / "scripts" / "dnssd-netns";
}

// Each step leaves its output in a file and its exit status in a marker line.
constexpr const char* kScenario = R"(set -u
"$TVX" receive --dir "$DIR/device" --code 1357 --name 'Studio iPad' --model 'iPad Pro' --json \
  > "$DIR/receiver.log" 2>&1 &
receiver=$!
trap 'kill $receiver 2>/dev/null; wait' EXIT
"$TVX" send --device 'studio ipad' --seconds 60 --code 1357 \
  --mac-root "$DIR/mac/root" --home "$DIR/mac/home" --json Serum > "$DIR/send.json"
echo "@@send $?"
# The daemon knows the receiver by now and answers a new browse from its cache;
# browse's own limit only bounds the wait, Ctrl-C ends it.
"$TVX" browse --seconds 60 --json > "$DIR/browse.json" &
browser=$!
"$TVX" send --device 'Nobody' --seconds 1 --code 1357 \
  --mac-root "$DIR/mac/root" --home "$DIR/mac/home" --json Serum > "$DIR/missing.json"
echo "@@missing $?"
kill -INT $browser; wait $browser
echo "@@browsed $?"
)";

TEST(DiscoveryCommands, BrowseListsAnAdvertisedReceiverAndSendFindsItByName) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "creating a network namespace for a private avahi-daemon needs root";
    }
    fixtures::TemporaryFolder tmp;
    const fs::path tvx = tessavox::testing::tessavoxBinary();
    ASSERT_EQ(runToolCapturing(tvx, {"sample-library", (tmp.path() / "mac").string()}).exitStatus, 0);
    ::setenv("TVX", fs::absolute(tvx).c_str(), 1);
    ::setenv("DIR", tmp.path().c_str(), 1);

    const ToolResult r = runToolCapturing(netnsScript(), {"run", "bash", "-c", kScenario});
    if (r.exitStatus == 77) {
        GTEST_SKIP() << "no private DNS-SD namespace here: " << r.standardError;
    }
    const std::string log = r.standardOutput + r.standardError;
    ASSERT_NE(r.standardOutput.find("@@send 0"), std::string::npos) << log;
    EXPECT_NE(r.standardOutput.find("@@missing 1"), std::string::npos) << log;
    EXPECT_NE(r.standardOutput.find("@@browsed 0"), std::string::npos) << log;

    const auto read = [&](const char* name) {
        std::ifstream in(tmp.path() / name);
        return nlohmann::json::parse(in, nullptr, false);
    };
    const auto sent = read("send.json");
    EXPECT_EQ(sent["state"], "completed") << sent.dump();
    EXPECT_EQ(sent["deviceName"], "Studio iPad");
    EXPECT_EQ(sent["importedCount"], 1);
    EXPECT_TRUE(fs::exists(tmp.path() / "device/plugins/Serum.vst3/Contents/Info.plist"));

    const auto missing = read("missing.json");
    EXPECT_EQ(missing["state"], "failed");
    EXPECT_EQ(missing["message"],
              "No device named 'Nobody' is ready to receive on this network (found: Studio iPad).");

    const auto browsed = read("browse.json");
    ASSERT_TRUE(browsed.is_array()) << browsed.dump();
    ASSERT_EQ(browsed.size(), 1u) << browsed.dump();
    EXPECT_EQ(browsed[0]["name"], "Studio iPad");
    EXPECT_EQ(browsed[0]["model"], "iPad Pro");
}

}  // namespace
