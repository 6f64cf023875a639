#include "receiver/DnssdServiceAdvertiser.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "receiver/AdvertisedName.hpp"

namespace tessavox {

namespace {

constexpr const char* kServiceType = "_tessavox._tcp";

// DNS-SD error numbers, the same on every system; older dns_sd.h headers
// (Avahi's compatibility one) lack the newer ones.
constexpr std::int32_t kErrUnknown = -65537;
constexpr std::int32_t kErrBadParam = -65540;
constexpr std::int32_t kErrNameConflict = -65548;
constexpr std::int32_t kErrServiceNotRunning = -65563;
constexpr std::int32_t kErrPolicyDenied = -65570;

// The longest instance name: one DNS label.
constexpr std::size_t kMaxInstanceName = 63;
// Conflicts settled here before giving up. The system service renames by
// itself; only a library that reports the conflict instead (Avahi's
// compatibility one, for a name taken on the same host) lands here.
constexpr int kMaxRenames = 100;

// The reply of the system library marks a registration with
// kDNSServiceFlagsAdd and a withdrawn one without it; Avahi's compatibility
// library sets no flags at all.
#ifdef TESSAVOX_DNSSD_AVAHI_COMPAT
constexpr bool kReplyMarksAdd = false;
#else
constexpr bool kReplyMarksAdd = true;
#endif

std::string errorText(std::int32_t code) {
    switch (code) {
        case kErrUnknown:
            return "Unknown error";
        case kErrBadParam:
            return "Bad parameter";
        case kErrNameConflict:
            return "Name conflict";
        case kErrServiceNotRunning:
            return "DNS-SD service not running";
        case kErrPolicyDenied:
            return "Local network access denied";
        default:
            return "DNS-SD error " + std::to_string(code);
    }
}

// Failures that mean no DNS-SD service can be used here at all. Avahi's
// compatibility library reports an absent daemon as an unknown error.
bool serviceUnreachable(std::int32_t code) {
    return code == kErrServiceNotRunning || code == kErrUnknown || code == kErrPolicyDenied;
}

struct RefDeleter {
    void operator()(std::remove_pointer_t<DNSServiceRef>* ref) const {
        DNSServiceRefDeallocate(ref);
    }
};
// Deallocating the registration withdraws the announcement.
using Ref = std::unique_ptr<std::remove_pointer_t<DNSServiceRef>, RefDeleter>;

// TXT record bytes with name=... and model=..., or the library's error.
std::int32_t makeTXT(const std::string& name, const std::string& model,
                     std::vector<unsigned char>& out) {
    TXTRecordRef txt;
    TXTRecordCreate(&txt, 0, nullptr);
    std::int32_t error = kDNSServiceErr_NoError;
    for (const auto& [key, value] : {std::pair{"name", &name}, std::pair{"model", &model}}) {
        // One TXT string holds key, "=" and value in at most 255 bytes.
        error = value->size() > 255
                    ? kErrBadParam
                    : TXTRecordSetValue(&txt, key, static_cast<std::uint8_t>(value->size()),
                                        value->data());
        if (error != kDNSServiceErr_NoError) {
            break;
        }
    }
    const auto* bytes = static_cast<const unsigned char*>(TXTRecordGetBytesPtr(&txt));
    out.assign(bytes, bytes + TXTRecordGetLength(&txt));
    TXTRecordDeallocate(&txt);
    return error;
}

}  // namespace

std::string alternativeInstanceName(const std::string& name, int attempt) {
    const std::string suffix = " (" + std::to_string(attempt + 1) + ")";
    std::string base = name;
    if (base.size() + suffix.size() > kMaxInstanceName) {
        std::size_t end = kMaxInstanceName > suffix.size() ? kMaxInstanceName - suffix.size() : 0;
        // Never cut a UTF-8 sequence: back up over continuation bytes.
        while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) {
            --end;
        }
        base.resize(end);
    }
    return base + suffix;
}

struct DnssdServiceAdvertiser::Impl {
    std::string displayName;  // TXT "name": the user's choice, even after a rename
    std::uint16_t port = 0;
    std::vector<unsigned char> txt;
    StatusHandler onStatus;

    Ref registration;
    int renames = 0;
    std::int32_t replyError = 0;  // reported by the callback, settled after it
    std::thread thread;
    int wakeRead = -1;
    int wakeWrite = -1;

    AdvertisedName name;
    std::string reason;  // set before the service thread starts

    void report(Status status, const std::string& detail) {
        if (onStatus) {
            onStatus(status, detail);
        }
    }

    // Announces under the current name, taking the next alternative on every
    // conflict the library reports at once. Returns the library's error.
    std::int32_t announce() {
        for (;;) {
            DNSServiceRef raw = nullptr;
            const std::string instance = name.get();
            // No flags: kDNSServiceFlagsNoAutoRename stays unset, so the
            // service renames on a conflict (and Avahi's library refuses flags).
            const DNSServiceErrorType error = DNSServiceRegister(
                &raw, 0, 0, instance.c_str(), kServiceType, nullptr, nullptr, htons(port),
                static_cast<std::uint16_t>(txt.size()), txt.data(), &Impl::reply, this);
            if (error == kErrNameConflict && renames < kMaxRenames) {
                takeNextName();
                continue;
            }
            if (error == kDNSServiceErr_NoError) {
                registration.reset(raw);
            }
            return error;
        }
    }

    void takeNextName() {
        ++renames;
        const std::string next = alternativeInstanceName(displayName, renames);
        name.set(next);
        report(Status::renamed, next);
    }

    static void reply(DNSServiceRef /*ref*/, DNSServiceFlags flags, DNSServiceErrorType error,
                      const char* registered, const char* /*type*/, const char* /*domain*/,
                      void* context) {
        auto* self = static_cast<Impl*>(context);
        if (error != kDNSServiceErr_NoError) {
            self->replyError = error;
            return;
        }
        // A registration withdrawn in one domain; the announcement itself is
        // reported by the reply that made it.
        if (kReplyMarksAdd && (flags & kDNSServiceFlagsAdd) == 0) {
            return;
        }
        const std::string current = self->name.get();
        const std::string published = registered != nullptr ? registered : current;
        if (published != current) {
            self->name.set(published);
            self->report(Status::renamed, published);
        }
        self->report(Status::published, published);
    }

    // A failed registration is withdrawn (its operation has ended) and, on a
    // conflict, made again under the next name.
    void process() {
        const DNSServiceErrorType processed = DNSServiceProcessResult(registration.get());
        const std::int32_t error = processed != kDNSServiceErr_NoError ? processed : replyError;
        replyError = 0;
        if (error == kDNSServiceErr_NoError) {
            return;
        }
        registration.reset();
        if (error != kErrNameConflict || renames >= kMaxRenames) {
            report(Status::failed, errorText(error));
            return;
        }
        takeNextName();
        if (const auto again = announce(); again != kDNSServiceErr_NoError) {
            report(Status::failed, errorText(again));
        }
    }

    void run() {
        for (;;) {
            pollfd watched[2] = {
                {wakeRead, POLLIN, 0},
                {registration ? DNSServiceRefSockFD(registration.get()) : -1, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                registration.reset();
                report(Status::failed, std::strerror(error));
                watched[1].fd = -1;
                // Only the wake-up pipe is left to wait for.
                while (::poll(watched, 1, -1) < 0 && errno == EINTR) {
                }
                return;
            }
            if (watched[0].revents != 0) {
                return;
            }
            if (watched[1].revents != 0) {
                process();
            }
        }
    }
};

DnssdServiceAdvertiser::DnssdServiceAdvertiser(std::string name, std::string model,
                                               std::uint16_t port, StatusHandler onStatus)
    : impl_(std::make_unique<Impl>()) {
    impl_->displayName = name;
    impl_->name.set(std::move(name));
    impl_->port = port;
    impl_->onStatus = std::move(onStatus);
    if (const auto error = makeTXT(impl_->displayName, model, impl_->txt);
        error != kDNSServiceErr_NoError) {
        impl_->report(Status::failed, errorText(error));
        return;
    }
    const std::int32_t error = impl_->announce();
    if (error != kDNSServiceErr_NoError) {
        if (serviceUnreachable(error)) {
            impl_->reason = errorText(error);
        } else {
            impl_->report(Status::failed, errorText(error));
        }
        return;
    }
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        // Without a thread nobody reads the service's answers: withdraw.
        impl_->reason = std::strerror(errno);
        impl_->registration.reset();
        return;
    }
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    impl_->wakeRead = ends[0];
    impl_->wakeWrite = ends[1];
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

DnssdServiceAdvertiser::~DnssdServiceAdvertiser() {
    if (impl_->thread.joinable()) {
        const char wake = 1;
        while (::write(impl_->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        impl_->thread.join();
    }
    impl_->registration.reset();
    for (const int fd : {impl_->wakeRead, impl_->wakeWrite}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool DnssdServiceAdvertiser::available() const {
    return impl_->reason.empty();
}

std::string DnssdServiceAdvertiser::unavailableReason() const {
    return impl_->reason;
}

std::string DnssdServiceAdvertiser::publishedName() const {
    return impl_->name.get();
}

}  // namespace tessavox
