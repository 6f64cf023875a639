// The dns_sd backend (browser, resolver, advertiser) against a real
// avahi-daemon, reached through Avahi's dns_sd compatibility library. The
// daemon, the advertising receivers and the browser all live in a private
// network namespace made by scripts/dnssd-netns, so no multicast leaves the
// machine: the test re-runs its own binary inside that namespace and checks
// what the inner run says.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/transfer/DNSServiceError.hpp"
#include "MacCompanion/transfer/DnssdDeviceBrowser.hpp"
#include "receiver/DnssdServiceAdvertiser.hpp"

namespace tessavox {
namespace {

constexpr const char* kInsideVariable = "TESSAVOX_IN_DNSSD_NETNS";
// Generous: only a bound on waiting for an event that normally comes in about a second.
constexpr auto kEventBound = std::chrono::seconds(60);

std::filesystem::path netnsScript() {
    if (const char* given = std::getenv("TESSAVOX_DNSSD_NETNS")) {
        return given;
    }
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "scripts" / "dnssd-netns";
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool onPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The compatibility library warns on stderr about itself at first use.
void quietCompatibilityWarning() {
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
}

// Everything a browser or an advertiser has told so far, waited on by the test thread.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BrowseResult> results;
    std::vector<std::pair<BrowserState, std::optional<BrowseError>>> states;
    std::vector<std::pair<ServiceAdvertiser::Status, std::string>> statuses;

    template <class Predicate>
    bool waitFor(Predicate p) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kEventBound, [&] { return p(*this); });
    }
    DeviceBrowser::StateHandler stateHandler() {
        return [this](BrowserState s, std::optional<BrowseError> e) {
            std::lock_guard lock(mutex);
            states.emplace_back(s, std::move(e));
            changed.notify_all();
        };
    }
    DeviceBrowser::ResultsHandler resultsHandler() {
        return [this](std::vector<BrowseResult> r) {
            std::lock_guard lock(mutex);
            results = std::move(r);
            changed.notify_all();
        };
    }
    ServiceAdvertiser::StatusHandler statusHandler() {
        return [this](ServiceAdvertiser::Status s, const std::string& detail) {
            std::lock_guard lock(mutex);
            statuses.emplace_back(s, detail);
            changed.notify_all();
        };
    }
    bool hasStatus(ServiceAdvertiser::Status s, const std::string& detail) const {
        return std::find(statuses.begin(), statuses.end(), std::pair{s, detail}) != statuses.end();
    }
};

std::vector<BrowseResult> named(const EventLog& log, const std::string& serviceName) {
    std::vector<BrowseResult> out;
    std::copy_if(log.results.begin(), log.results.end(), std::back_inserter(out),
                 [&](const BrowseResult& r) { return r.serviceName == serviceName; });
    return out;
}

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool connects(const ResolvedEndpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    if (::inet_pton(AF_INET, e.host.c_str(), &a.sin_addr) != 1) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// The part that runs inside the namespace, next to its avahi-daemon.
void advertiseBrowseResolveWithdraw() {
    quietCompatibilityWarning();
    Listener listener;
    ASSERT_NE(listener.port, 0);

    EventLog log;
    DnssdDeviceBrowser browser;
    browser.start(log.stateHandler(), log.resultsHandler());
    ASSERT_TRUE(log.waitFor([](EventLog& l) {
        return std::any_of(l.states.begin(), l.states.end(),
                           [](const auto& s) { return s.first == BrowserState::ready; });
    })) << "the browser never became ready";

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
    EXPECT_TRUE(connects(endpoint)) << endpoint.host << ":" << endpoint.port;

    advertiser.reset();
    EXPECT_TRUE(log.waitFor([](EventLog& l) { return named(l, "Studio iPad").empty(); }))
        << "the withdrawn receiver stayed in the list";

    // The instance is gone: resolving it now is an error, not a hang or a crash.
    EXPECT_THROW(resolveWithDnssd(seen), DNSServiceError);
    browser.cancel();
}

TEST(DnssdDiscovery, AdvertisedReceiverIsFoundResolvedAndDropped) {
    if (std::getenv(kInsideVariable) != nullptr) {
        advertiseBrowseResolveWithdraw();
        return;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "creating a network namespace for a private avahi-daemon needs root";
    }
    for (const char* tool : {"ip", "avahi-daemon", "dbus-daemon"}) {
        if (!onPath(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
    }
    const std::string filter =
        "--gtest_filter=DnssdDiscovery.AdvertisedReceiverIsFoundResolvedAndDropped";
    const std::string command =
        std::string(kInsideVariable) + "=1 " + shellQuoted(netnsScript().string()) + " run " +
        shellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) + " " + filter +
        " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitCode == 77) {
        GTEST_SKIP() << "no private DNS-SD namespace here: " << output;
    }
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// With no daemon to talk to, browsing fails (or waits) with a DNS-SD error
// the service can word, advertising says it is unavailable, and resolving
// throws; nothing crashes.
TEST(DnssdDiscovery, NoDaemonIsAStateNotACrash) {
    if (std::getenv(kInsideVariable) != nullptr) {
        GTEST_SKIP() << "runs outside the namespace";
    }
    quietCompatibilityWarning();
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessavox-test-bus", 1);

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

    if (previous != nullptr) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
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
