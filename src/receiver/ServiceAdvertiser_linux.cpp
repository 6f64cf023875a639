#include "receiver/ServiceAdvertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <utility>

#include "receiver/AdvertisedName.hpp"

namespace tessavox {

namespace {
constexpr const char* kServiceType = "_tessavox._tcp";
}  // namespace

struct ServiceAdvertiser::Impl {
    std::string displayName;  // TXT "name": the user's choice, even after a rename
    std::string model;
    std::uint16_t port = 0;
    StatusHandler onStatus;

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;

    AdvertisedName name;
    std::string reason;  // set before the poll thread starts

    void report(Status status, const std::string& detail) {
        if (onStatus) {
            onStatus(status, detail);
        }
    }

    void takeAlternativeName() {
        const std::string next = name.update([](const std::string& current) {
            char* alternative = avahi_alternative_service_name(current.c_str());
            std::string taken = alternative;
            avahi_free(alternative);
            return taken;
        });
        report(Status::renamed, next);
    }

    void fail(int error) { report(Status::failed, avahi_strerror(error)); }

    // Adds the service to the (new or reset) entry group and commits it.
    void publish(AvahiClient* c) {
        if (group == nullptr) {
            group = avahi_entry_group_new(c, &Impl::groupCallback, this);
            if (group == nullptr) {
                fail(avahi_client_errno(c));
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group)) {
            return;
        }
        const std::string nameTXT = "name=" + displayName;
        const std::string modelTXT = "model=" + model;
        for (;;) {
            const std::string instance = name.get();
            const int rc = avahi_entry_group_add_service(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                instance.c_str(), kServiceType, nullptr, nullptr, port, nameTXT.c_str(),
                modelTXT.c_str(), static_cast<const char*>(nullptr));
            if (rc == AVAHI_ERR_COLLISION) {
                // Another service on this host holds the name already.
                takeAlternativeName();
                avahi_entry_group_reset(group);
                continue;
            }
            if (rc < 0) {
                fail(rc);
                return;
            }
            break;
        }
        if (const int rc = avahi_entry_group_commit(group); rc < 0) {
            fail(rc);
        }
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->group = g;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->report(Status::published, self->name.get());
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Someone on the network announces the same name: take the
                // alternative and announce again. The TXT "name" stays the
                // one the user chose.
                self->takeAlternativeName();
                avahi_entry_group_reset(g);
                self->publish(avahi_entry_group_get_client(g));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->fail(avahi_client_errno(avahi_entry_group_get_client(g)));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->client = c;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->publish(c);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name is being (re)negotiated: the daemon wants the
                // records withdrawn until it is running again.
                if (self->group != nullptr) {
                    avahi_entry_group_reset(self->group);
                }
                break;
            case AVAHI_CLIENT_FAILURE:
                self->fail(avahi_client_errno(c));
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }
};

ServiceAdvertiser::ServiceAdvertiser(std::string name, std::string model, std::uint16_t port,
                                     StatusHandler onStatus)
    : impl_(std::make_unique<Impl>()) {
    impl_->displayName = name;
    impl_->name.set(std::move(name));
    impl_->model = std::move(model);
    impl_->port = port;
    impl_->onStatus = std::move(onStatus);
    impl_->poll = avahi_threaded_poll_new();
    if (impl_->poll == nullptr) {
        impl_->reason = avahi_strerror(AVAHI_ERR_NO_MEMORY);
        return;
    }
    int error = 0;
    // Made before the poll thread runs, so the first states are handled here;
    // without NO_FAIL an absent daemon is known at once.
    impl_->client =
        avahi_client_new(avahi_threaded_poll_get(impl_->poll), static_cast<AvahiClientFlags>(0),
                         &Impl::clientCallback, impl_.get(), &error);
    if (impl_->client == nullptr || avahi_threaded_poll_start(impl_->poll) < 0) {
        impl_->reason = avahi_strerror(impl_->client == nullptr ? error : AVAHI_ERR_FAILURE);
        if (impl_->client != nullptr) {
            avahi_client_free(impl_->client);
            impl_->client = nullptr;
        }
        avahi_threaded_poll_free(impl_->poll);
        impl_->poll = nullptr;
    }
}

ServiceAdvertiser::~ServiceAdvertiser() {
    if (impl_->poll == nullptr) {
        return;
    }
    avahi_threaded_poll_stop(impl_->poll);
    // Freeing the group withdraws the announcement (the daemon sends goodbyes);
    // freeing the client frees the group.
    impl_->group = nullptr;
    if (impl_->client != nullptr) {
        avahi_client_free(impl_->client);
    }
    avahi_threaded_poll_free(impl_->poll);
}

bool ServiceAdvertiser::available() const {
    return impl_->poll != nullptr;
}

std::string ServiceAdvertiser::unavailableReason() const {
    return impl_->reason;
}

std::string ServiceAdvertiser::publishedName() const {
    return impl_->name.get();
}

}  // namespace tessavox
