// `browse` and `send --device` on a Linux machine whose DNS-SD daemon cannot
// be reached: the system bus address points at nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MacCompanion/platform/RunTool.hpp"
#include "cli/CliBinary.hpp"
#include "support/FakeMacLayout.hpp"

using namespace tessavox;
namespace fs = std::filesystem;

namespace {

// With no system bus to reach a DNS-SD daemon through, both commands say
// that nothing can be found and why, in words that fit Linux.
TEST(DiscoveryWithoutDaemon, BrowseAndSendSayTheAvahiDaemonIsNotRunning) {
    fixtures::TemporaryFolder tmp;
    const fs::path tvx = tessavox::testing::tessavoxBinary();
    ASSERT_EQ(runToolCapturing(tvx, {"sample-library", (tmp.path() / "mac").string()}).exitStatus, 0);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (tmp.path() / "no-bus").string()).c_str(), 1);
    const ToolResult sent = runToolCapturing(
        tvx, {"send", "--device", "Nobody", "--seconds", "0.3", "--code", "1357", "--mac-root",
              (tmp.path() / "mac/root").string(), "--home", (tmp.path() / "mac/home").string(),
              "Serum"});
    const ToolResult browsed = runToolCapturing(tvx, {"browse", "--seconds", "0.3"});
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    const std::string noDaemon =
        "The avahi daemon is not running, so no device can be found on the local network. "
        "Start avahi-daemon and try again.";
    EXPECT_EQ(sent.exitStatus, 1);
    EXPECT_NE(sent.standardError.find("No device named 'Nobody' is ready to receive on this "
                                      "network. " + noDaemon),
              std::string::npos)
        << sent.standardError;
    EXPECT_EQ(browsed.exitStatus, 1);
    EXPECT_NE(browsed.standardError.find(noDaemon), std::string::npos) << browsed.standardError;
}

}  // namespace
