// Discovery against a real avahi-daemon. The daemon, the advertising receiver
// and the browser all live in a private network namespace made by
// scripts/dnssd-netns, so no multicast leaves the machine: the test re-runs
// its own binary inside that namespace and checks what the inner run says.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "MacCompanion/discovery/AvahiDeviceBrowser.hpp"
#include "MacCompanion/platform/DNSServiceError.hpp"
#include "receiver/ServiceAdvertiser.hpp"
#include "support/DiscoveryTestSupport.hpp"

namespace tessavox {
namespace {

using fixtures::connectsTo;
using fixtures::DiscoveryListener;
using fixtures::DiscoveryLog;

std::optional<BrowseResult> findNamed(const DiscoveryLog& log, const std::string& serviceName) {
    const auto all = log.named(serviceName);
    return all.empty() ? std::nullopt : std::optional(all.front());
}

// The part that runs inside the namespace, next to its avahi-daemon.
void advertiseBrowseResolveWithdraw() {
    DiscoveryListener listener;
    ASSERT_NE(listener.port, 0);

    DiscoveryLog log;
    AvahiDeviceBrowser browser;
    browser.start(log.stateHandler(), log.resultsHandler());
    ASSERT_TRUE(log.waitForState(BrowserState::ready)) << "the browser never became ready";

    auto advertiser = std::make_unique<ServiceAdvertiser>("Studio iPad", "iPad Pro", listener.port);
    ASSERT_TRUE(advertiser->available()) << advertiser->unavailableReason();

    ASSERT_TRUE(log.waitFor([](DiscoveryLog& l) { return findNamed(l, "Studio iPad").has_value(); }))
        << "the advertised receiver was never seen";
    BrowseResult seen;
    {
        std::lock_guard lock(log.mutex);
        seen = *findNamed(log, "Studio iPad");
    }
    EXPECT_TRUE(seen.hasTXT);
    EXPECT_EQ(seen.txt["name"], "Studio iPad");
    EXPECT_EQ(seen.txt["model"], "iPad Pro");
    EXPECT_EQ(seen.domain, "local");
    EXPECT_FALSE(seen.interfaceName.empty());

    // A second receiver under the same name is announced under the daemon's
    // alternative name and keeps its own TXT name.
    {
        ServiceAdvertiser twin("Studio iPad", "iPad mini", listener.port);
        ASSERT_TRUE(twin.available()) << twin.unavailableReason();
        ASSERT_TRUE(log.waitFor([](DiscoveryLog& l) { return findNamed(l, "Studio iPad #2").has_value(); }))
            << "the second receiver was never seen under the alternative name";
        std::lock_guard lock(log.mutex);
        BrowseResult second = *findNamed(log, "Studio iPad #2");
        EXPECT_EQ(second.txt["name"], "Studio iPad");
        EXPECT_EQ(second.txt["model"], "iPad mini");
        EXPECT_EQ(twin.publishedName(), "Studio iPad #2");
    }

    const ResolvedEndpoint endpoint = resolveWithAvahi(seen);
    EXPECT_EQ(endpoint.port, listener.port);
    EXPECT_TRUE(connectsTo(endpoint)) << endpoint.host << ":" << endpoint.port;

    advertiser.reset();
    EXPECT_TRUE(log.waitFor([](DiscoveryLog& l) { return !findNamed(l, "Studio iPad").has_value(); }))
        << "the withdrawn receiver stayed in the list";

    // The instance is gone: resolving it now is an error, not a hang or a crash.
    EXPECT_THROW(resolveWithAvahi(seen), DNSServiceError);
    browser.cancel();
}

TEST(AvahiDiscovery, AdvertisedReceiverIsFoundResolvedAndDropped) {
    if (fixtures::insideDnssdNamespace()) {
        advertiseBrowseResolveWithdraw();
        return;
    }
    fixtures::expectPassesInsideDnssdNamespace("AvahiDiscovery.AdvertisedReceiverIsFoundResolvedAndDropped");
}

// With no daemon to talk to, browsing waits (or fails) with an error the
// service can word, and advertising says it is unavailable; nothing throws.
TEST(AvahiDiscovery, NoDaemonIsAStateNotACrash) {
    if (fixtures::insideDnssdNamespace()) {
        GTEST_SKIP() << "runs outside the namespace";
    }
    const fixtures::WithoutSystemBus noBus;

    {
        ServiceAdvertiser advertiser("Nobody", "iPad", 47123);
        EXPECT_FALSE(advertiser.available());
        EXPECT_FALSE(advertiser.unavailableReason().empty());
    }
    DiscoveryLog log;
    {
        AvahiDeviceBrowser browser;
        browser.start(log.stateHandler(), log.resultsHandler());
        EXPECT_TRUE(log.waitFor([](DiscoveryLog& l) {
            return std::any_of(l.states.begin(), l.states.end(), [](const auto& s) {
                return s.first == BrowserState::waiting || s.first == BrowserState::failed;
            });
        }));
    }
    {
        std::lock_guard lock(log.mutex);
        ASSERT_FALSE(log.states.empty());
        ASSERT_TRUE(log.states.front().second.has_value());
        EXPECT_EQ(log.states.front().second->kind, BrowseError::Kind::dnsService);
        EXPECT_FALSE(log.states.front().second->description.empty());
    }
    BrowseResult ghost;
    ghost.serviceName = "Nobody";
    EXPECT_THROW(resolveWithAvahi(ghost), DNSServiceError);
}

}  // namespace
}  // namespace tessavox
