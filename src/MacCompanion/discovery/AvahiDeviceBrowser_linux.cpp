#include "MacCompanion/discovery/AvahiDeviceBrowser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "MacCompanion/platform/DNSServiceError.hpp"

namespace tessavox {

namespace {

// DNS-SD error numbers (the same on every system) used for Avahi failures
// that have no POSIX meaning, so the service words them like the other backend.
constexpr std::int32_t kDNSServiceErrUnknown = -65537;
constexpr std::int32_t kDNSServiceErrNoSuchName = -65538;
constexpr std::int32_t kDNSServiceErrTimeout = -65568;

BrowseError browseErrorFromAvahi(int avahiError) {
    BrowseError e;
    e.description = avahi_strerror(avahiError);
    switch (avahiError) {
        case AVAHI_ERR_ACCESS_DENIED:
            e.kind = BrowseError::Kind::posix;
            e.code = EACCES;
            break;
        case AVAHI_ERR_NOT_PERMITTED:
            e.kind = BrowseError::Kind::posix;
            e.code = EPERM;
            break;
        case AVAHI_ERR_NO_DAEMON:
        case AVAHI_ERR_DISCONNECTED:
        case AVAHI_ERR_DBUS_ERROR:
            e.kind = BrowseError::Kind::dnsService;
            e.code = kDNSServiceServiceNotRunning;
            break;
        case AVAHI_ERR_TIMEOUT:
            e.kind = BrowseError::Kind::dnsService;
            e.code = kDNSServiceErrTimeout;
            break;
        case AVAHI_ERR_NOT_FOUND:
            e.kind = BrowseError::Kind::dnsService;
            e.code = kDNSServiceErrNoSuchName;
            break;
        default:
            e.kind = BrowseError::Kind::dnsService;
            e.code = kDNSServiceErrUnknown;
            break;
    }
    return e;
}

std::string interfaceName(AvahiIfIndex index) {
    char buffer[IF_NAMESIZE] = {};
    if (index >= 0 && if_indextoname(static_cast<unsigned>(index), buffer) != nullptr) {
        return buffer;
    }
    return {};
}

// TXT strings are "key=value" (or a bare "key"); values are taken as text.
std::map<std::string, std::string> txtMap(AvahiStringList* list) {
    std::map<std::string, std::string> out;
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) {
            continue;
        }
        // The first occurrence of a key wins, as DNS-SD readers do.
        out.emplace(key, value != nullptr ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return out;
}

}  // namespace

struct AvahiDeviceBrowser::Impl {
    // What the daemon keys an instance by. The protocol is part of the key
    // because the same instance is reported once per address family.
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;
    struct Entry {
        AvahiServiceResolver* resolver = nullptr;  // while its TXT is being read
        bool resolved = false;
        BrowseResult result;
    };

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::map<Key, Entry> entries;
    BrowseResultsDelivery results;
    StateHandler onState;
    ResultsHandler onResults;

    void report(BrowserState state, std::optional<BrowseError> error = std::nullopt) {
        if (onState) {
            onState(state, std::move(error));
        }
    }

    // Delivers the complete set when what the consumer sees has changed. An
    // instance seen over IPv4 and IPv6 on one interface is one result there.
    void deliver() {
        std::vector<BrowseResult> current;
        std::set<std::tuple<std::string, std::string, std::string>> seen;
        for (const auto& [key, entry] : entries) {
            if (!entry.resolved) {
                continue;
            }
            const auto& r = entry.result;
            if (seen.emplace(r.interfaceName, r.serviceName, r.domain).second) {
                current.push_back(r);
            }
        }
        results.deliver(std::move(current), onResults);
    }

    void dropEverything() {
        for (auto& [key, entry] : entries) {
            if (entry.resolver != nullptr) {
                avahi_service_resolver_free(entry.resolver);
            }
        }
        entries.clear();
        if (browser != nullptr) {
            avahi_service_browser_free(browser);
            browser = nullptr;
        }
    }

    void connect() {
        int error = 0;
        // NO_FAIL: with the daemon absent the client waits for it instead of
        // failing, so a daemon started later is picked up.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                  &Impl::clientCallback, this, &error);
        if (client == nullptr) {
            report(BrowserState::failed, browseErrorFromAvahi(error));
        }
    }

    void startBrowser() {
        if (browser != nullptr) {
            return;
        }
        browser = avahi_service_browser_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kTessavoxServiceType, nullptr,
            static_cast<AvahiLookupFlags>(0), &Impl::browserCallback, this);
        if (browser == nullptr) {
            report(BrowserState::failed, browseErrorFromAvahi(avahi_client_errno(client)));
            return;
        }
        report(BrowserState::ready);
    }

    static void startTimeout(AvahiTimeout* timeout, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        avahi_threaded_poll_get(self->poll)->timeout_free(timeout);
        self->connect();
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // avahi_client_new reports states before it returns.
        self->client = c;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->startBrowser();
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->report(BrowserState::waiting, browseErrorFromAvahi(AVAHI_ERR_NO_DAEMON));
                break;
            case AVAHI_CLIENT_FAILURE: {
                const int error = avahi_client_errno(c);
                self->dropEverything();
                self->deliver();
                if (error == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away (restart, upgrade): wait for it again.
                    avahi_client_free(c);
                    self->client = nullptr;
                    self->report(BrowserState::waiting, browseErrorFromAvahi(error));
                    self->connect();
                } else {
                    self->report(BrowserState::failed, browseErrorFromAvahi(error));
                }
                break;
            }
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                break;
        }
    }

    static void browserCallback(AvahiServiceBrowser* b, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                const char* type, const char* domain,
                                AvahiLookupResultFlags /*flags*/, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                Key key{interface, protocol, name, domain};
                if (self->entries.count(key) != 0) {
                    return;
                }
                Entry& entry = self->entries[key];
                entry.result.serviceName = name;
                entry.result.domain = domain;
                entry.result.interfaceName = interfaceName(interface);
                entry.resolver = avahi_service_resolver_new(
                    avahi_service_browser_get_client(b), interface, protocol, name, type, domain,
                    AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &Impl::resolverCallback,
                    self);
                if (entry.resolver == nullptr) {
                    // Still a device, only without its TXT record.
                    entry.resolved = true;
                    self->deliver();
                }
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                auto it = self->entries.find(Key{interface, protocol, name, domain});
                if (it != self->entries.end()) {
                    if (it->second.resolver != nullptr) {
                        avahi_service_resolver_free(it->second.resolver);
                    }
                    self->entries.erase(it);
                    self->deliver();
                }
                break;
            }
            case AVAHI_BROWSER_ALL_FOR_NOW:
                // An empty first answer is an answer: the consumer learns the list is empty.
                self->deliver();
                break;
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                break;
            case AVAHI_BROWSER_FAILURE: {
                const int error = avahi_client_errno(avahi_service_browser_get_client(b));
                self->dropEverything();
                self->deliver();
                self->report(BrowserState::failed, browseErrorFromAvahi(error));
                break;
            }
        }
    }

    static void resolverCallback(AvahiServiceResolver* r, AvahiIfIndex interface,
                                 AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                 const char* /*type*/, const char* domain, const char* /*hostName*/,
                                 const AvahiAddress* /*address*/, uint16_t /*port*/,
                                 AvahiStringList* txt, AvahiLookupResultFlags /*flags*/,
                                 void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        auto it = self->entries.find(Key{interface, protocol, name, domain});
        if (it == self->entries.end() || it->second.resolver != r) {
            avahi_service_resolver_free(r);
            return;
        }
        Entry& entry = it->second;
        if (event == AVAHI_RESOLVER_FOUND && txt != nullptr) {
            entry.result.txt = txtMap(txt);
            entry.result.hasTXT = true;
        }
        // A failed resolve still leaves a device: without TXT it is shown by
        // its service name.
        entry.resolved = true;
        entry.resolver = nullptr;
        avahi_service_resolver_free(r);
        self->deliver();
    }
};

AvahiDeviceBrowser::AvahiDeviceBrowser() : impl_(std::make_unique<Impl>()) {}

AvahiDeviceBrowser::~AvahiDeviceBrowser() {
    cancel();
}

void AvahiDeviceBrowser::start(StateHandler onState, ResultsHandler onResults) {
    if (impl_->poll != nullptr) {
        return;
    }
    impl_->onState = std::move(onState);
    impl_->onResults = std::move(onResults);
    impl_->poll = avahi_threaded_poll_new();
    if (impl_->poll == nullptr) {
        // Without a poll there is no thread to report from; nothing will be found.
        return;
    }
    // The client is made on the poll's thread (by a timeout that fires at
    // once), so every callback, including the first states, comes from there
    // and never from inside start().
    const AvahiPoll* api = avahi_threaded_poll_get(impl_->poll);
    struct timeval now = {0, 0};
    api->timeout_new(api, &now, &Impl::startTimeout, impl_.get());
    if (avahi_threaded_poll_start(impl_->poll) < 0) {
        avahi_threaded_poll_free(impl_->poll);
        impl_->poll = nullptr;
    }
}

void AvahiDeviceBrowser::cancel() {
    if (impl_->poll == nullptr) {
        return;
    }
    // Joins the poll thread: no callback runs after this.
    avahi_threaded_poll_stop(impl_->poll);
    impl_->dropEverything();
    if (impl_->client != nullptr) {
        avahi_client_free(impl_->client);
        impl_->client = nullptr;
    }
    avahi_threaded_poll_free(impl_->poll);
    impl_->poll = nullptr;
    impl_->onState = nullptr;
    impl_->onResults = nullptr;
}

namespace {

// One resolve on a private client and poll thread, waited for by the caller.
struct ResolveJob {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    ResolvedEndpoint endpoint;

    static void callback(AvahiServiceResolver* r, AvahiIfIndex interface,
                         AvahiProtocol /*protocol*/, AvahiResolverEvent event, const char* /*name*/,
                         const char* /*type*/, const char* /*domain*/, const char* /*hostName*/,
                         const AvahiAddress* address, uint16_t port, AvahiStringList* /*txt*/,
                         AvahiLookupResultFlags /*flags*/, void* userdata) {
        auto* job = static_cast<ResolveJob*>(userdata);
        std::lock_guard lock(job->mutex);
        if (job->finished) {
            return;
        }
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            job->endpoint.host = text;
            // A link-local IPv6 address is only usable with its interface.
            if (address->proto == AVAHI_PROTO_INET6 && job->endpoint.host.rfind("fe80:", 0) == 0) {
                const std::string name = interfaceName(interface);
                if (!name.empty()) {
                    job->endpoint.host += "%" + name;
                }
            }
            job->endpoint.port = port;
        } else {
            job->error = avahi_client_errno(avahi_service_resolver_get_client(r));
        }
        job->finished = true;
        job->done.notify_all();
    }
    AvahiServiceResolver* resolver = nullptr;
};

[[noreturn]] void throwResolveError(const BrowseResult& result, int avahiError) {
    const BrowseError e = browseErrorFromAvahi(avahiError);
    throw DNSServiceError(e.kind == BrowseError::Kind::dnsService ? e.code : kDNSServiceErrUnknown,
                          "The device \"" + result.serviceName +
                              "\" could not be found on the network (" + e.description + ").");
}

// Resolves on one address family; returns the Avahi error, 0 on success.
int resolveOnce(const BrowseResult& result, AvahiProtocol addressFamily, ResolvedEndpoint& out) {
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        return AVAHI_ERR_NO_MEMORY;
    }
    int error = 0;
    // Without NO_FAIL: at send time an absent daemon is an answer, not a wait.
    AvahiClient* client = avahi_client_new(
        avahi_threaded_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error);
    if (client == nullptr) {
        avahi_threaded_poll_free(poll);
        return error;
    }
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    if (!result.interfaceName.empty()) {
        if (const unsigned index = if_nametoindex(result.interfaceName.c_str()); index != 0) {
            interface = static_cast<AvahiIfIndex>(index);
        }
    }
    ResolveJob job;
    // Created before the poll thread runs, so the callback always sees it.
    job.resolver = avahi_service_resolver_new(
        client, interface, addressFamily, result.serviceName.c_str(), kTessavoxServiceType,
        result.domain.empty() ? nullptr : result.domain.c_str(), addressFamily,
        static_cast<AvahiLookupFlags>(0), &ResolveJob::callback, &job);
    if (job.resolver == nullptr) {
        error = avahi_client_errno(client);
    } else if (avahi_threaded_poll_start(poll) < 0) {
        error = AVAHI_ERR_FAILURE;
    } else {
        std::unique_lock lock(job.mutex);
        if (!job.done.wait_for(lock, kAvahiResolveBound, [&] { return job.finished; })) {
            job.finished = true;
            job.error = AVAHI_ERR_TIMEOUT;
        }
        error = job.error;
        out = job.endpoint;
        lock.unlock();
        avahi_threaded_poll_stop(poll);
    }
    // Frees the resolver with the client.
    avahi_client_free(client);
    avahi_threaded_poll_free(poll);
    return error;
}

}  // namespace

ResolvedEndpoint resolveWithAvahi(const BrowseResult& result) {
    ResolvedEndpoint endpoint;
    // IPv4 first: it needs no interface scope and is what a device on Wi-Fi
    // reliably answers on.
    int error = resolveOnce(result, AVAHI_PROTO_INET, endpoint);
    if (error == 0) {
        return endpoint;
    }
    if (error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DBUS_ERROR ||
        error == AVAHI_ERR_ACCESS_DENIED) {
        throwResolveError(result, error);
    }
    error = resolveOnce(result, AVAHI_PROTO_UNSPEC, endpoint);
    if (error == 0) {
        return endpoint;
    }
    throwResolveError(result, error);
}

EndpointResolver makeAvahiEndpointResolver() {
    return [](const BrowseResult& result) { return resolveWithAvahi(result); };
}

}  // namespace tessavox
