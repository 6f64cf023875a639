#include "MacCompanion/discovery/DnssdDeviceBrowser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "MacCompanion/discovery/DnssdSupport.hpp"

namespace tessavox {

namespace {

using Clock = std::chrono::steady_clock;

// How long an empty first answer is held back. The daemon answers from its
// cache and from the network within about a second; an empty list reported at
// once would make the devices of the previous browse blink out and back.
constexpr auto kFirstAnswerSettle = std::chrono::seconds(1);
// How long an instance's TXT record may take; then the device is shown by its
// service name alone. The same bound as the Avahi daemon's own resolver.
constexpr auto kTXTResolveBound = std::chrono::seconds(5);
// How often a daemon that is not running (or that refused us) is asked again.
constexpr auto kReconnectInterval = std::chrono::seconds(5);

BrowseError dnsServiceError(std::int32_t code) {
    return BrowseError{BrowseError::Kind::dnsService, code, dnssd::errorText(code)};
}

// Conditions that can clear without the user reopening the window.
bool worthWaitingFor(std::int32_t code) {
    return code == dnssd::kErrServiceNotRunning || code == dnssd::kErrPolicyDenied;
}

int millisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

struct DnssdDeviceBrowser::Impl {
    // What the daemon keys an instance by: interface, name, type, domain.
    using Key = std::tuple<std::uint32_t, std::string, std::string, std::string>;
    struct Entry {
        // Avahi reports an instance once per address family; the system
        // library once. The instance is gone when every add is removed.
        int adds = 0;
        DNSServiceRef resolving = nullptr;  // owned by `resolves` while the TXT record is read
        Clock::time_point resolveDeadline;
        bool resolved = false;
        BrowseResult result;
    };
    struct Resolve {
        dnssd::Ref ref;
        Key key;
    };

    StateHandler onState;
    ResultsHandler onResults;
    std::thread thread;
    int wakeRead = -1;
    int wakeWrite = -1;

    // Everything below is touched by the browser's thread only.
    dnssd::Ref browse;
    std::map<Key, Entry> entries;
    std::map<DNSServiceRef, Resolve> resolves;
    // Operations stopped during one poll round. They are freed after the round,
    // so no socket of the round's poll set is closed (and reused) under it.
    std::vector<dnssd::Ref> retired;
    std::optional<std::int32_t> browseFailure;  // reported by the browse callback
    std::optional<Clock::time_point> reconnectAt;
    Clock::time_point settleAt;
    std::optional<std::int32_t> waitingFor;  // the error of the last "waiting" reported
    bool moreComing = false;
    bool policyBlocked = false;
    BrowseResultsDelivery results;

    void report(BrowserState state, std::optional<BrowseError> error = std::nullopt) {
        if (onState) {
            onState(state, std::move(error));
        }
    }

    // Delivers the complete set when what the consumer sees has changed: not
    // in the middle of a batch, and not an empty first answer before the
    // daemon had time to answer.
    void deliver(bool force = false) {
        std::vector<BrowseResult> current;
        bool pending = false;
        for (const auto& [key, entry] : entries) {
            if (entry.resolved) {
                current.push_back(entry.result);
            } else {
                pending = true;
            }
        }
        if (!force && (moreComing || (!results.hasDelivered() && current.empty() &&
                                      (pending || Clock::now() < settleAt)))) {
            return;
        }
        results.deliver(std::move(current), onResults);
    }

    void retire(DNSServiceRef raw) {
        if (auto it = resolves.find(raw); it != resolves.end()) {
            retired.push_back(std::move(it->second.ref));
            resolves.erase(it);
        }
    }

    void connect() {
        DNSServiceRef raw = nullptr;
        // No flags: Avahi's compatibility library refuses every one.
        const DNSServiceErrorType error =
            DNSServiceBrowse(&raw, 0, 0, kTessavoxServiceType, nullptr, &Impl::browseReply, this);
        if (error != kDNSServiceErr_NoError) {
            lose(error);
            return;
        }
        browse.reset(raw);
        waitingFor.reset();
        report(BrowserState::ready);
    }

    // Stops every operation; the consumer learns that the list is empty.
    void dropEverything() {
        for (auto& [raw, resolve] : resolves) {
            retired.push_back(std::move(resolve.ref));
        }
        resolves.clear();
        entries.clear();
        if (browse) {
            retired.push_back(std::move(browse));
        }
        moreComing = false;
        policyBlocked = false;
        deliver(true);
    }

    // The browse has ended (or could not start): every device goes, and the
    // state says why. A wait is reported once, not at every new attempt.
    void lose(std::int32_t code) {
        dropEverything();
        if (!worthWaitingFor(code)) {
            waitingFor.reset();
            report(BrowserState::failed, dnsServiceError(code));
            return;
        }
        reconnectAt = Clock::now() + kReconnectInterval;
        if (waitingFor != code) {
            waitingFor = code;
            report(BrowserState::waiting, dnsServiceError(code));
        }
    }

    void added(const Key& key) {
        Entry& entry = entries[key];
        if (++entry.adds > 1) {
            return;
        }
        const auto& [index, name, type, domain] = key;
        entry.result.serviceName = name;
        entry.result.domain = domain;
        entry.result.interfaceName = dnssd::interfaceName(index);
        DNSServiceRef raw = nullptr;
        if (DNSServiceResolve(&raw, 0, index, name.c_str(), type.c_str(), domain.c_str(),
                              &Impl::resolveReply, this) != kDNSServiceErr_NoError) {
            // Still a device, only without its TXT record.
            entry.resolved = true;
            return;
        }
        resolves.emplace(raw, Resolve{dnssd::Ref(raw), key});
        entry.resolving = raw;
        entry.resolveDeadline = Clock::now() + kTXTResolveBound;
    }

    void removed(const Key& key) {
        auto it = entries.find(key);
        if (it == entries.end() || --it->second.adds > 0) {
            return;
        }
        retire(it->second.resolving);
        entries.erase(it);
    }

    static void browseReply(DNSServiceRef /*ref*/, DNSServiceFlags flags, std::uint32_t interface,
                            DNSServiceErrorType error, const char* name, const char* type,
                            const char* domain, void* context) {
        auto* self = static_cast<Impl*>(context);
        if (error == dnssd::kErrPolicyDenied) {
            // The browse keeps running and answers once access is allowed.
            if (!self->policyBlocked) {
                self->policyBlocked = true;
                self->report(BrowserState::waiting, dnsServiceError(error));
            }
            return;
        }
        if (error != kDNSServiceErr_NoError) {
            self->browseFailure = error;
            return;
        }
        if (name == nullptr || type == nullptr || domain == nullptr) {
            return;
        }
        if (self->policyBlocked) {
            self->policyBlocked = false;
            self->report(BrowserState::ready);
        }
        self->moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
        Key key{interface, name, type, domain};
        if ((flags & kDNSServiceFlagsAdd) != 0) {
            self->added(key);
        } else {
            self->removed(key);
        }
    }

    static void resolveReply(DNSServiceRef ref, DNSServiceFlags /*flags*/,
                             std::uint32_t /*interface*/, DNSServiceErrorType error,
                             const char* /*fullName*/, const char* /*hostTarget*/,
                             std::uint16_t /*port*/, std::uint16_t txtLength,
                             const unsigned char* txt, void* context) {
        auto* self = static_cast<Impl*>(context);
        auto resolve = self->resolves.find(ref);
        if (resolve == self->resolves.end()) {
            return;
        }
        auto it = self->entries.find(resolve->second.key);
        if (it != self->entries.end()) {
            // A failed resolve still leaves a device, shown by its service name.
            if (error == kDNSServiceErr_NoError) {
                it->second.result.txt = dnssd::txtMap(txtLength, txt);
                it->second.result.hasTXT = true;
            }
            it->second.resolved = true;
            it->second.resolving = nullptr;
        }
        self->retire(ref);
    }

    void expireResolves() {
        const auto now = Clock::now();
        for (auto& [key, entry] : entries) {
            if (entry.resolving != nullptr && now >= entry.resolveDeadline) {
                retire(entry.resolving);
                entry.resolving = nullptr;
                entry.resolved = true;
            }
        }
    }

    int pollTimeout() const {
        std::optional<Clock::time_point> next = reconnectAt;
        const auto consider = [&next](Clock::time_point when) {
            if (!next || when < *next) {
                next = when;
            }
        };
        if (!results.hasDelivered() && Clock::now() < settleAt) {
            consider(settleAt);
        }
        for (const auto& [key, entry] : entries) {
            if (entry.resolving != nullptr) {
                consider(entry.resolveDeadline);
            }
        }
        return next ? millisecondsUntil(*next) : -1;
    }

    void process(DNSServiceRef raw) {
        if (browse && raw == browse.get()) {
            const DNSServiceErrorType error = DNSServiceProcessResult(raw);
            const std::int32_t failure =
                error != kDNSServiceErr_NoError ? error : browseFailure.value_or(0);
            browseFailure.reset();
            if (failure != 0) {
                lose(failure);
            }
            return;
        }
        // Stopped earlier in this round: its socket may have nothing to read.
        if (resolves.count(raw) == 0) {
            return;
        }
        if (DNSServiceProcessResult(raw) != kDNSServiceErr_NoError) {
            resolveReply(raw, 0, 0, dnssd::kErrUnknown, nullptr, nullptr, 0, 0, nullptr, this);
        }
    }

    void run() {
        settleAt = Clock::now() + kFirstAnswerSettle;
        reconnectAt = Clock::now();
        for (;;) {
            if (!browse && reconnectAt && Clock::now() >= *reconnectAt) {
                reconnectAt.reset();
                connect();
            }
            std::vector<pollfd> watched{{wakeRead, POLLIN, 0}};
            std::vector<DNSServiceRef> operations{nullptr};
            const auto watch = [&](DNSServiceRef raw) {
                watched.push_back({DNSServiceRefSockFD(raw), POLLIN, 0});
                operations.push_back(raw);
            };
            if (browse) {
                watch(browse.get());
            }
            for (const auto& [raw, resolve] : resolves) {
                watch(raw);
            }
            retired.clear();
            if (::poll(watched.data(), watched.size(), pollTimeout()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                dropEverything();
                reconnectAt.reset();
                report(BrowserState::failed,
                       BrowseError{BrowseError::Kind::posix, error, std::strerror(error)});
                // Nothing is left to watch but the wake-up pipe.
                continue;
            }
            if (watched[0].revents != 0) {
                break;
            }
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (watched[i].revents != 0) {
                    process(operations[i]);
                }
            }
            expireResolves();
            deliver();
        }
        // Stopped on this thread, so no callback can come after run() returns.
        resolves.clear();
        retired.clear();
        browse.reset();
        entries.clear();
    }
};

DnssdDeviceBrowser::DnssdDeviceBrowser() : impl_(std::make_unique<Impl>()) {}

DnssdDeviceBrowser::~DnssdDeviceBrowser() {
    cancel();
}

void DnssdDeviceBrowser::start(StateHandler onState, ResultsHandler onResults) {
    if (impl_->thread.joinable()) {
        return;
    }
    impl_->onState = std::move(onState);
    impl_->onResults = std::move(onResults);
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        // Without a way to stop the thread, only report from it and end.
        const int error = errno;
        impl_->thread = std::thread([impl = impl_.get(), error] {
            impl->report(BrowserState::failed,
                         BrowseError{BrowseError::Kind::posix, error, std::strerror(error)});
        });
        return;
    }
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    impl_->wakeRead = ends[0];
    impl_->wakeWrite = ends[1];
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void DnssdDeviceBrowser::cancel() {
    if (!impl_->thread.joinable()) {
        return;
    }
    if (impl_->wakeWrite >= 0) {
        const char wake = 1;
        while (::write(impl_->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
    }
    impl_->thread.join();
    for (int* fd : {&impl_->wakeRead, &impl_->wakeWrite}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    impl_->onState = nullptr;
    impl_->onResults = nullptr;
}

}  // namespace tessavox
