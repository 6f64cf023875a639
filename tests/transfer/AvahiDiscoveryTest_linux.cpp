// Discovery against a real avahi-daemon. The daemon, the advertising receiver
// and the browser all live in a private network namespace made by
// scripts/dnssd-netns, so no multicast leaves the machine: the test re-runs
// its own binary inside that namespace and checks what the inner run says.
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
#include <string>

#include "MacCompanion/transfer/AvahiDeviceBrowser.hpp"
#include "MacCompanion/transfer/DNSServiceError.hpp"
#include "receiver/ServiceAdvertiser.hpp"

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

// What the browser has told so far, waited on by the test thread.
struct BrowseLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BrowseResult> results;
    std::vector<std::pair<BrowserState, std::optional<BrowseError>>> states;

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
};

std::optional<BrowseResult> findNamed(const BrowseLog& log, const std::string& serviceName) {
    for (const auto& r : log.results) {
        if (r.serviceName == serviceName) {
            return r;
        }
    }
    return std::nullopt;
}

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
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
    Listener listener;
    ASSERT_NE(listener.port, 0);

    BrowseLog log;
    AvahiDeviceBrowser browser;
    browser.start(log.stateHandler(), log.resultsHandler());
    ASSERT_TRUE(log.waitFor([](BrowseLog& l) {
        return std::any_of(l.states.begin(), l.states.end(),
                           [](const auto& s) { return s.first == BrowserState::ready; });
    })) << "the browser never became ready";

    auto advertiser = std::make_unique<ServiceAdvertiser>("Studio iPad", "iPad Pro", listener.port);
    ASSERT_TRUE(advertiser->available()) << advertiser->unavailableReason();

    ASSERT_TRUE(log.waitFor([](BrowseLog& l) { return findNamed(l, "Studio iPad").has_value(); }))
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
        ASSERT_TRUE(log.waitFor([](BrowseLog& l) { return findNamed(l, "Studio iPad #2").has_value(); }))
            << "the second receiver was never seen under the alternative name";
        std::lock_guard lock(log.mutex);
        BrowseResult second = *findNamed(log, "Studio iPad #2");
        EXPECT_EQ(second.txt["name"], "Studio iPad");
        EXPECT_EQ(second.txt["model"], "iPad mini");
        EXPECT_EQ(twin.publishedName(), "Studio iPad #2");
    }

    const ResolvedEndpoint endpoint = resolveWithAvahi(seen);
    EXPECT_EQ(endpoint.port, listener.port);
    EXPECT_TRUE(connects(endpoint)) << endpoint.host << ":" << endpoint.port;

    advertiser.reset();
    EXPECT_TRUE(log.waitFor([](BrowseLog& l) { return !findNamed(l, "Studio iPad").has_value(); }))
        << "the withdrawn receiver stayed in the list";

    // The instance is gone: resolving it now is an error, not a hang or a crash.
    EXPECT_THROW(resolveWithAvahi(seen), DNSServiceError);
    browser.cancel();
}

TEST(AvahiDiscovery, AdvertisedReceiverIsFoundResolvedAndDropped) {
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
    const std::string filter = "--gtest_filter=AvahiDiscovery.AdvertisedReceiverIsFoundResolvedAndDropped";
    const std::string command = std::string(kInsideVariable) + "=1 " + shellQuoted(netnsScript().string()) +
                                " run " + shellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
                                " " + filter + " 2>&1";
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

// With no daemon to talk to, browsing waits (or fails) with an error the
// service can word, and advertising says it is unavailable; nothing throws.
TEST(AvahiDiscovery, NoDaemonIsAStateNotACrash) {
    if (std::getenv(kInsideVariable) != nullptr) {
        GTEST_SKIP() << "runs outside the namespace";
    }
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessavox-test-bus", 1);

    {
        ServiceAdvertiser advertiser("Nobody", "iPad", 47123);
        EXPECT_FALSE(advertiser.available());
        EXPECT_FALSE(advertiser.unavailableReason().empty());
    }
    BrowseLog log;
    {
        AvahiDeviceBrowser browser;
        browser.start(log.stateHandler(), log.resultsHandler());
        EXPECT_TRUE(log.waitFor([](BrowseLog& l) {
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

    if (previous != nullptr) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace tessavox
