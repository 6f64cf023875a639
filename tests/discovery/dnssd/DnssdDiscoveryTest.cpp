// The dns_sd backend (browser, resolver, advertiser) against a real
// avahi-daemon, reached through Avahi's dns_sd compatibility library. The
// daemon, the advertising receivers and the browser all live in a private
// network namespace made by scripts/dnssd-netns, so no multicast leaves the
// machine: the test re-runs its own binary inside that namespace and checks
// what the inner run says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MacCompanion/discovery/DnssdDeviceBrowser.hpp"
#include "MacCompanion/platform/DNSServiceError.hpp"
#include "receiver/DnssdServiceAdvertiser.hpp"
#include "support/DiscoveryTestSupport.hpp"

namespace tessavox {
namespace {

using fixtures::connectsTo;
using fixtures::DiscoveryListener;
using EventLog = fixtures::DiscoveryLog;

// The compatibility library warns on stderr about itself at first use.
void quietCompatibilityWarning() {
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
}

std::vector<BrowseResult> named(const EventLog& log, const std::string& serviceName) {
    return log.named(serviceName);
}

// The part that runs inside the namespace, next to its avahi-daemon.
void advertiseBrowseResolveWithdraw() {
    quietCompatibilityWarning();
    DiscoveryListener listener;
    ASSERT_NE(listener.port, 0);

    EventLog log;
    DnssdDeviceBrowser browser;
    browser.start(log.stateHandler(), log.resultsHandler());
    ASSERT_TRUE(log.waitForState(BrowserState::ready)) << "the browser never became ready";

    auto advertiser = std::make_unique<DnssdServiceAdvertiser>("Studio iPad", "iPad Pro",
                                                               listener.port, log.statusHandler());
    ASSERT_TRUE(advertiser->available()) << advertiser->unavailableReason();
    EXPECT_TRUE(log.waitFor([](EventLog& l) {
        return l.hasStatus(ServiceAdvertiser::Status::published, "Studio iPad");
    }));

    // The namespace's daemon announces on its two veth ends (and loopback): one
    // instance, one result per interface, each with its TXT record.
    ASSERT_TRUE(log.waitFor([](EventLog& l) { return named(l, "Studio iPad").size() >= 2; }))
        << "the advertised receiver was not seen on each interface";
    BrowseResult seen;
    {
        std::lock_guard lock(log.mutex);
        const auto all = named(log, "Studio iPad");
        std::set<std::string> interfaces;
        for (const auto& r : all) {
            EXPECT_TRUE(r.hasTXT);
            EXPECT_EQ(r.txt.at("name"), "Studio iPad");
            EXPECT_EQ(r.txt.at("model"), "iPad Pro");
            EXPECT_EQ(r.domain, "local.");
            EXPECT_FALSE(r.interfaceName.empty());
            interfaces.insert(r.interfaceName);
        }
        EXPECT_EQ(interfaces.size(), all.size());
        seen = all.front();
    }

    // A second receiver under the same name is announced under another name
    // and keeps its own TXT name.
    {
        EventLog twinLog;
        DnssdServiceAdvertiser twin("Studio iPad", "iPad mini", listener.port,
                                    twinLog.statusHandler());
        ASSERT_TRUE(twin.available()) << twin.unavailableReason();
        EXPECT_TRUE(twinLog.waitFor([](EventLog& l) {
            return l.hasStatus(ServiceAdvertiser::Status::renamed, "Studio iPad (2)") &&
                   l.hasStatus(ServiceAdvertiser::Status::published, "Studio iPad (2)");
        }));
        EXPECT_EQ(twin.publishedName(), "Studio iPad (2)");
        ASSERT_TRUE(log.waitFor([](EventLog& l) { return !named(l, "Studio iPad (2)").empty(); }))
            << "the second receiver was never seen under its new name";
        std::lock_guard lock(log.mutex);
        const BrowseResult second = named(log, "Studio iPad (2)").front();
        EXPECT_EQ(second.txt.at("name"), "Studio iPad");
        EXPECT_EQ(second.txt.at("model"), "iPad mini");
    }

    const ResolvedEndpoint endpoint = resolveWithDnssd(seen);
    EXPECT_EQ(endpoint.port, listener.port);
    EXPECT_TRUE(connectsTo(endpoint)) << endpoint.host << ":" << endpoint.port;

    advertiser.reset();
    EXPECT_TRUE(log.waitFor([](EventLog& l) { return named(l, "Studio iPad").empty(); }))
        << "the withdrawn receiver stayed in the list";

    // The instance is gone: resolving it now is an error, not a hang or a crash.
    EXPECT_THROW(resolveWithDnssd(seen), DNSServiceError);
    browser.cancel();
}

TEST(DnssdDiscovery, AdvertisedReceiverIsFoundResolvedAndDropped) {
    if (fixtures::insideDnssdNamespace()) {
        advertiseBrowseResolveWithdraw();
        return;
    }
    fixtures::expectPassesInsideDnssdNamespace("DnssdDiscovery.AdvertisedReceiverIsFoundResolvedAndDropped");
}

// With no daemon to talk to, browsing fails (or waits) with a DNS-SD error
// the service can word, advertising says it is unavailable, and resolving
// throws; nothing crashes.
TEST(DnssdDiscovery, NoDaemonIsAStateNotACrash) {
    if (fixtures::insideDnssdNamespace()) {
        GTEST_SKIP() << "runs outside the namespace";
    }
    quietCompatibilityWarning();
    const fixtures::WithoutSystemBus noBus;

    EventLog log;
    {
        DnssdServiceAdvertiser advertiser("Nobody", "iPad", 47123, log.statusHandler());
        EXPECT_FALSE(advertiser.available());
        EXPECT_FALSE(advertiser.unavailableReason().empty());
    }
    {
        DnssdDeviceBrowser browser;
        browser.start(log.stateHandler(), log.resultsHandler());
        EXPECT_TRUE(log.waitFor([](EventLog& l) {
            return std::any_of(l.states.begin(), l.states.end(), [](const auto& s) {
                return s.first == BrowserState::waiting || s.first == BrowserState::failed;
            });
        }));
    }
    {
        std::lock_guard lock(log.mutex);
        EXPECT_TRUE(log.statuses.empty());
        ASSERT_FALSE(log.states.empty());
        ASSERT_TRUE(log.states.front().second.has_value());
        EXPECT_EQ(log.states.front().second->kind, BrowseError::Kind::dnsService);
        EXPECT_LT(log.states.front().second->code, 0);
        EXPECT_FALSE(log.states.front().second->description.empty());
    }
    BrowseResult ghost;
    ghost.serviceName = "Nobody";
    EXPECT_THROW(resolveWithDnssd(ghost), DNSServiceError);
}

// Names the advertiser falls back to when the library reports a conflict
// instead of settling it: numbered, and never longer than one DNS label nor
// cut inside a character.
TEST(DnssdInstanceName, AlternativesAreNumberedAndFitOneLabel) {
    const std::string longAscii(63, 'a');
    // 31 two-byte characters (62 bytes): a cut must land between two of them.
    std::string longAccented;
    for (int i = 0; i < 31; ++i) {
        longAccented += "\xC3\xA9";
    }
    struct Case {
        std::string name;
        int attempt;
        std::string expected;
    };
    const Case cases[] = {
        {"Studio iPad", 1, "Studio iPad (2)"},
        {"Studio iPad", 9, "Studio iPad (10)"},
        {longAscii, 1, std::string(59, 'a') + " (2)"},
        {longAscii, 99, std::string(57, 'a') + " (100)"},
        {longAccented, 1, longAccented.substr(0, 58) + " (2)"},
    };
    for (const auto& c : cases) {
        const std::string got = alternativeInstanceName(c.name, c.attempt);
        EXPECT_EQ(got, c.expected) << c.name << " / " << c.attempt;
        EXPECT_LE(got.size(), 63U);
    }
}

}  // namespace
}  // namespace tessavox
