// Discovery as the window sees it, driven by a scripted browser.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "MacCompanion/app/CompanionTransferService.hpp"
#include "MacCompanion/platform/DNSServiceError.hpp"
#include "ServiceTestSupport.hpp"

namespace tessavox {
namespace {

using testing::BrowserScript;
using testing::settle;
using testing::waitUntil;

const std::string kBlocked =
    "Local Network permission is blocked. Enable Tessavox Companion in System Settings → "
    "Privacy & Security → Local Network.";
const std::string kTurnedOff =
    "Local Network access is turned off for Tessavox Companion. Enable it in System Settings → "
    "Privacy & Security → Local Network.";
const std::string kWaiting =
    "Waiting for Local Network access. Make sure Wi-Fi is on and Tessavox Companion is allowed "
    "in System Settings → Privacy & Security → Local Network.";

BrowseResult result(const std::string& service, std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> model = std::nullopt) {
    BrowseResult r;
    r.serviceName = service;
    r.domain = "local.";
    if (name || model) {
        r.hasTXT = true;
        if (name) {
            r.txt["name"] = *name;
        }
        if (model) {
            r.txt["model"] = *model;
        }
    }
    return r;
}

class DiscoveryTest : public ::testing::Test {
  protected:
    DiscoveryTest() : service_(HostEnvironment{}, testing::scriptedFactory(script_), nullptr) {}

    void startAndDeliver(std::vector<BrowseResult> results) {
        service_.startBrowsing();
        script_->deliver(std::move(results));
        settle();
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (const auto& d : service_.discoveredDevices()) {
            out.push_back(d.id + "/" + d.name + "/" + d.model);
        }
        return out;
    }

    std::shared_ptr<BrowserScript> script_ = std::make_shared<BrowserScript>();
    CompanionTransferService service_;
};

TEST_F(DiscoveryTest, ResultsBecomeDevicesWithFallbacksSortedIgnoringCase) {
    startAndDeliver({result("c-pad", "charlie"), result("bravo", "", ""),
                     result("x", "Alpha", "Pro"), result("delta")});
    EXPECT_EQ(listed(), (std::vector<std::string>{"x/Alpha/Pro", "bravo/bravo/iPad",
                                                  "c-pad/charlie/iPad", "delta/delta/iPad"}));
    EXPECT_EQ(service_.selectedDeviceID(), "x");
    EXPECT_EQ(service_.discoveredDevicesVariant().size(), 4);
}

TEST_F(DiscoveryTest, SameInstanceOnTwoInterfacesIsListedTwice) {
    auto a = result("pad", "Pad");
    auto b = a;
    b.interfaceName = "en1";
    startAndDeliver({a, b});
    EXPECT_EQ(service_.discoveredDevices().size(), 2u);
}

TEST_F(DiscoveryTest, SelectionStaysMovesOrClearsWithTheResults) {
    startAndDeliver({result("a", "A"), result("b", "B")});
    QSignalSpy selectionChanges(&service_, &CompanionTransferService::selectedDeviceChanged);
    service_.setSelectedDeviceID(QStringLiteral("b"));
    EXPECT_EQ(selectionChanges.count(), 1);

    script_->deliver({result("b", "B"), result("a", "A")});
    settle();
    EXPECT_EQ(service_.selectedDeviceID(), "b");
    EXPECT_EQ(service_.selectedDevice()->name, "B");
    EXPECT_EQ(selectionChanges.count(), 1) << "an unchanged selection is not announced again";

    script_->deliver({result("a", "A")});
    settle();
    EXPECT_EQ(service_.selectedDeviceID(), "a");
    EXPECT_EQ(selectionChanges.count(), 2);
    EXPECT_EQ(service_.selectedDeviceVariant().value(QStringLiteral("name")).toString(), QStringLiteral("A"));

    script_->state(BrowserState::waiting, BrowseError{BrowseError::Kind::posix, EACCES, ""});
    script_->deliver({});
    settle();
    EXPECT_TRUE(service_.discoveredDevices().empty());
    EXPECT_EQ(service_.selectedDeviceID(), std::nullopt);
    EXPECT_EQ(service_.selectedDevice(), std::nullopt);
    EXPECT_TRUE(service_.selectedDeviceVariant().isEmpty());
    EXPECT_EQ(selectionChanges.count(), 3);
    EXPECT_EQ(service_.browseWarning(), kBlocked);
}

TEST_F(DiscoveryTest, SelectedDeviceFallsBackToTheFirstWhenTheChoiceIsUnknown) {
    startAndDeliver({result("a", "A"), result("b", "B")});
    service_.setSelectedDeviceID(QStringLiteral("gone"));
    EXPECT_EQ(service_.selectedDevice()->id, "a");
}

TEST_F(DiscoveryTest, StateErrorsBecomeWarningsAndReadyOrResultsClearThem) {
    struct Case {
        BrowserState state;
        BrowseError error;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {BrowserState::waiting, {BrowseError::Kind::posix, EACCES, ""}, kBlocked},
        {BrowserState::failed, {BrowseError::Kind::posix, EPERM, ""}, kBlocked},
        {BrowserState::waiting,
         {BrowseError::Kind::dnsService, kDNSServicePolicyDenied, ""},
         kTurnedOff},
        {BrowserState::failed, {BrowseError::Kind::dnsService, -65537, ""}, kWaiting},
        {BrowserState::waiting, {BrowseError::Kind::posix, ENETDOWN, ""}, kWaiting},
        // A DNS-SD code equal to EACCES is not a POSIX error.
        {BrowserState::waiting, {BrowseError::Kind::dnsService, EACCES, ""}, kWaiting},
        // Without its daemon Linux has nothing to find; there is no privacy
        // setting to point at.
        {BrowserState::waiting,
         {BrowseError::Kind::dnsService, kDNSServiceServiceNotRunning, ""},
#ifdef __linux__
         "The avahi daemon is not running, so no device can be found on the local network. "
         "Start avahi-daemon and try again."},
#else
         kWaiting},
#endif
    };
    service_.startBrowsing();
    for (const auto& c : cases) {
        script_->state(c.state, c.error);
        settle();
        EXPECT_EQ(service_.browseWarning(), c.expected);
        EXPECT_EQ(service_.browseWarningString().toStdString(), c.expected);
        script_->state(BrowserState::ready);
        settle();
        EXPECT_EQ(service_.browseWarning(), std::nullopt);
    }
    script_->state(BrowserState::waiting, BrowseError{BrowseError::Kind::posix, EACCES, ""});
    script_->deliver({result("a")});
    settle();
    EXPECT_EQ(service_.browseWarning(), std::nullopt);
}

TEST_F(DiscoveryTest, HelpShowsWhenNothingIsFoundAndAResultClearsIt) {
    service_.setDiscoveryHelpDelay(std::chrono::milliseconds(0));
    service_.startBrowsing();
    ASSERT_TRUE(waitUntil([&] { return service_.showDiscoveryHelp(); }));
    script_->deliver({result("a", "A")});
    settle();
    EXPECT_FALSE(service_.showDiscoveryHelp());
}

TEST_F(DiscoveryTest, HelpIsNotShownAfterStopOrWhenADeviceIsListed) {
    service_.setDiscoveryHelpDelay(std::chrono::milliseconds(0));
    service_.startBrowsing();
    service_.stopBrowsing();
    settle();
    EXPECT_FALSE(service_.showDiscoveryHelp());
    EXPECT_EQ(script_->cancels, 1);

    service_.startBrowsing();
    script_->deliver({result("a", "A")});
    settle();
    EXPECT_FALSE(service_.showDiscoveryHelp());
}

TEST_F(DiscoveryTest, PostsOfAStoppedBrowserChangeNothing) {
    service_.startBrowsing();
    const auto oldBrowser = *script_;
    service_.stopBrowsing();
    oldBrowser.deliver({result("a", "A")});
    oldBrowser.state(BrowserState::failed, BrowseError{BrowseError::Kind::posix, EACCES, ""});
    settle();
    EXPECT_TRUE(service_.discoveredDevices().empty());
    EXPECT_EQ(service_.browseWarning(), std::nullopt);
}

TEST_F(DiscoveryTest, RestartKeepsTheListUntilTheNewBrowserReports) {
    startAndDeliver({result("a", "A")});
    service_.startBrowsing();
    EXPECT_EQ(script_->starts, 2);
    EXPECT_EQ(service_.discoveredDevices().size(), 1u);
    EXPECT_EQ(service_.selectedDeviceID(), "a");
}

TEST(DiscoveryWithoutBrowser, MissingOrBrokenBrowserGivesTheWaitingWarning) {
    CompanionTransferService none(HostEnvironment{}, nullptr, nullptr);
    none.startBrowsing();
    EXPECT_EQ(none.browseWarning(), kWaiting);

    auto script = std::make_shared<BrowserScript>();
    script->throwOnStart = true;
    CompanionTransferService broken(HostEnvironment{}, testing::scriptedFactory(script), nullptr);
    broken.startBrowsing();
    EXPECT_EQ(broken.browseWarning(), kWaiting);
    broken.stopBrowsing();
}

}  // namespace
}  // namespace tessavox
