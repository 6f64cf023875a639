#pragma once
// Shared by the DNS-SD tests (Avahi client and dns_sd backends): the log the
// backends' callbacks fill, a listener to resolve to, and the re-run of a test
// inside the private namespace of scripts/dnssd-netns, where its own
// avahi-daemon runs and no multicast leaves the machine. Header-only; uses
// GoogleTest.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MacCompanion/discovery/DeviceBrowser.hpp"
#include "receiver/ServiceAdvertiser.hpp"

namespace tessavox::fixtures {

// Set in the environment of the run inside the namespace.
inline constexpr const char* kInsideDnssdNamespace = "TESSAVOX_IN_DNSSD_NETNS";
// Generous: only a bound on waiting for an event that normally comes in about a second.
inline constexpr auto kDiscoveryEventBound = std::chrono::seconds(60);

inline bool insideDnssdNamespace() { return std::getenv(kInsideDnssdNamespace) != nullptr; }

// Everything a browser or an advertiser has told so far, waited on by the test thread.
struct DiscoveryLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BrowseResult> results;
    std::vector<std::pair<BrowserState, std::optional<BrowseError>>> states;
    std::vector<std::pair<ServiceAdvertiser::Status, std::string>> statuses;

    template <class Predicate>
    bool waitFor(Predicate p) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kDiscoveryEventBound, [&] { return p(*this); });
    }
    bool waitForState(BrowserState wanted) {
        return waitFor([wanted](DiscoveryLog& l) {
            return std::any_of(l.states.begin(), l.states.end(),
                               [wanted](const auto& s) { return s.first == wanted; });
        });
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
    [[nodiscard]] bool hasStatus(ServiceAdvertiser::Status s, const std::string& detail) const {
        return std::find(statuses.begin(), statuses.end(), std::pair{s, detail}) != statuses.end();
    }
    // The results of one service instance (one per interface it was seen on).
    [[nodiscard]] std::vector<BrowseResult> named(const std::string& serviceName) const {
        std::vector<BrowseResult> out;
        std::copy_if(results.begin(), results.end(), std::back_inserter(out),
                     [&](const BrowseResult& r) { return r.serviceName == serviceName; });
        return out;
    }
};

// A TCP listener on an ephemeral port of every IPv4 address, for a resolved
// endpoint to connect to.
struct DiscoveryListener {
    int fd = -1;
    std::uint16_t port = 0;
    DiscoveryListener() {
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
    ~DiscoveryListener() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    DiscoveryListener(const DiscoveryListener&) = delete;
    DiscoveryListener& operator=(const DiscoveryListener&) = delete;
};

inline bool connectsTo(const ResolvedEndpoint& e) {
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

// Points the D-Bus system bus at nothing while it lives, so the backends find
// no daemon.
class WithoutSystemBus {
  public:
    WithoutSystemBus() {
        if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            saved_ = previous;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessavox-test-bus", 1);
    }
    ~WithoutSystemBus() {
        if (saved_) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
    WithoutSystemBus(const WithoutSystemBus&) = delete;
    WithoutSystemBus& operator=(const WithoutSystemBus&) = delete;

  private:
    std::optional<std::string> saved_;
};

inline std::filesystem::path dnssdNamespaceScript() {
    if (const char* given = std::getenv("TESSAVOX_DNSSD_NETNS")) {
        return given;
    }
    return std::filesystem::path(TESSAVOX_SOURCE_DIR) / "scripts" / "dnssd-netns";
}

// Runs this test binary again inside the namespace with only `testName`
// ("Suite.Name") selected, and expects that run to pass. Skips the current
// test, saying why, where the namespace cannot be made (not root, a tool
// missing, or the script's own refusal, exit status 77).
inline void expectPassesInsideDnssdNamespace(const std::string& testName) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "creating a network namespace for a private avahi-daemon needs root";
    }
    for (const char* tool : {"ip", "avahi-daemon", "dbus-daemon"}) {
        if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
    }
    const auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out + "'";
    };
    const std::string command = std::string(kInsideDnssdNamespace) + "=1 " +
                                quoted(dnssdNamespaceScript().string()) + " run " +
                                quoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
                                " --gtest_filter=" + testName + " 2>&1";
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

}  // namespace tessavox::fixtures
