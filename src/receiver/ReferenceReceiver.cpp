#include "receiver/ReferenceReceiver.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "SharedTransfer/Pairing.hpp"
#include "receiver/FreeSpace.hpp"
#include "receiver/ReceiverText.hpp"
#include "receiver/SafeTreeWriter.hpp"
#include "receiver/TransferSession.hpp"

namespace tessavox {

namespace TP = TessavoxTransferProtocol;

namespace {

// Room for a burst of connections (a port scan) between two accepts: a
// full queue drops the next Mac's handshake, which then waits a second or
// more before it tries again.
constexpr int kListenBacklog = 128;

std::runtime_error listenError(std::uint16_t port, const std::string& reason) {
    return std::runtime_error("Could not listen on port " + std::to_string(port) + ": " +
                              asSentence(reason));
}

void setFlag(int fd, int command, int flag, bool on) {
    const int getCommand = command == F_SETFL ? F_GETFL : F_GETFD;
    const int flags = ::fcntl(fd, getCommand);
    if (flags >= 0) {
        ::fcntl(fd, command, on ? (flags | flag) : (flags & ~flag));
    }
}

// Binds a listening socket; the socket is non-blocking so that a connection
// that goes away between poll and accept cannot block the accept. "::" takes
// IPv4 connections too (a Mac may resolve the device to either), or, on a
// system without IPv6, becomes "0.0.0.0".
int listenOn(const std::string& address, std::uint16_t port) {
    if (address == kAllAddresses) {
        const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (probe < 0 && errno == EAFNOSUPPORT) {
            return listenOn("0.0.0.0", port);
        }
        if (probe >= 0) {
            ::close(probe);
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        throw listenError(port, "The address " + address + " is not valid");
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (found->ai_family == AF_INET6) {
            // Systems differ in their default; both families are wanted here.
            const int v6Only = address == kAllAddresses ? 0 : 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
        }
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 ||
            ::listen(fd, kListenBacklog) != 0) {
            error = errno;
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (error != 0) {
        throw listenError(port, std::strerror(error));
    }
    setFlag(fd, F_SETFD, FD_CLOEXEC, true);
    setFlag(fd, F_SETFL, O_NONBLOCK, true);
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Folder names directly below `plugins`, sorted; hidden names are left out.
std::vector<std::string> bundleNamesIn(const std::filesystem::path& plugins) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(plugins, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code statError;
        if (!name.starts_with(".") &&
            entry.symlink_status(statError).type() == std::filesystem::file_type::directory) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whole seconds, rounded up, so the Mac is never told to retry too early.
std::string tooManyWrongCodesText(std::chrono::steady_clock::duration wait) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return "Too many wrong codes. Try again in " + std::to_string(seconds) +
           (seconds == 1 ? " second." : " seconds.");
}

// Bundles being received wait under hidden temporary names; a receiver that
// was killed mid-transfer left its one behind.
// Best effort: a folder that cannot be opened fails the transfers later, with
// a sentence there.
void removeUnfinishedBundles(const std::filesystem::path& plugins) {
    try {
        SafeTreeWriter tree(plugins);
        std::vector<std::string> unfinished;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(plugins, error)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(kPartialFilePrefix)) {
                unfinished.push_back(std::move(name));
            }
        }
        for (const auto& name : unfinished) {
            tree.removeTree(name);
        }
    } catch (const std::exception&) {
    }
}

// The peer's address as text, an IPv4 peer on a dual-stack socket in its
// IPv4 form, so both ways in count as one address.
std::string peerAddress(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    return text;
}

std::string busyText(const std::string& name) {
    return name + " is busy with another transfer and will be ready when it ends.";
}

}  // namespace

std::filesystem::path makeReceiverFolder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path)) {
        const std::string reason = error ? error.message() : "Not a directory";
        throw std::runtime_error("Could not create the folder " + path.string() + ": " +
                                 asSentence(reason));
    }
    return path;
}

struct ReferenceReceiver::Connection {
    std::shared_ptr<TCPConnection> tcp;
    std::string address;
    std::thread thread;
    // The rest is guarded by connectionsLock_.
    bool unproven = true;
    bool heldTransfer = false;  // ran the transfer (not turned away, not rejected)
    bool finished = false;
    ReceivedTransfer result;
};

ReferenceReceiver::ReferenceReceiver(ReceiverOptions options)
    : options_(std::move(options)),
      pluginsRoot_(makeReceiverFolder(options_.directory / kPluginsFolderName)),
      libraryRoot_(makeReceiverFolder(options_.directory / kLibraryFolderName)),
      code_(options_.code.value_or(TP::generatePIN())) {
    removeUnfinishedBundles(pluginsRoot_);
    listenFd_ = listenOn(options_.bindAddress, options_.port);
    port_ = boundPort(listenFd_);
    for (auto [readEnd, writeEnd] : {std::pair{&wakeFd_, &wakeWriteFd_},
                                     std::pair{&doneFd_, &doneWriteFd_}}) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            const int error = errno;
            for (const int fd : {listenFd_, wakeFd_, wakeWriteFd_}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            throw listenError(options_.port, std::strerror(error));
        }
        *readEnd = pipeEnds[0];
        *writeEnd = pipeEnds[1];
        for (const int fd : pipeEnds) {
            setFlag(fd, F_SETFD, FD_CLOEXEC, true);
            setFlag(fd, F_SETFL, O_NONBLOCK, true);
        }
    }
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ReferenceReceiver::~ReferenceReceiver() {
    endAllConnections();
    for (const int fd : {listenFd_, wakeFd_, wakeWriteFd_, doneFd_, doneWriteFd_, spareFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string ReferenceReceiver::code() const {
    std::lock_guard lock(codeLock_);
    return code_;
}

ReceivedTransfer ReferenceReceiver::serveOne() {
    std::optional<ReceivedTransfer> first;
    run(true, [&first](const ReceivedTransfer& transfer) {
        first = transfer;
        return false;
    });
    return std::move(*first);
}

void ReferenceReceiver::serve(const std::function<void(const ReceivedTransfer&)>& onTransfer) {
    try {
        run(false, [&onTransfer](const ReceivedTransfer& transfer) {
            if (onTransfer) {
                onTransfer(transfer);
            }
            return true;
        });
    } catch (const std::exception&) {
        if (stopped_) {
            return;
        }
        throw;
    }
}

void ReferenceReceiver::stop() {
    stopped_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWriteFd_, &byte, 1);
    {
        std::lock_guard lock(connectionsLock_);
        for (const auto& connection : connections_) {
            connection->tcp->cancel();
        }
    }
    wakeWaiters();
}

void ReferenceReceiver::wakeWaiters() {
    { std::lock_guard lock(waitLock_); }
    waitChanged_.notify_all();
}

void ReferenceReceiver::run(bool once,
                            const std::function<bool(const ReceivedTransfer&)>& onTransfer) {
    {
        std::lock_guard lock(connectionsLock_);
        servingOnce_ = once;
        transferRunning_ = false;
    }
    // Every way out ends the connections still open and joins their threads.
    struct EndAll {
        ReferenceReceiver& receiver;
        ~EndAll() { receiver.endAllConnections(); }
    } endAll{*this};
    bool descriptorsOut = false;
    for (;;) {
        for (const auto& transfer : reapFinished()) {
            if (!onTransfer(transfer)) {
                return;
            }
        }
        if (stopped_) {
            throw std::runtime_error("The receiver was stopped.");
        }
        // Out of descriptors, the listening socket stays readable: it is left
        // out for a moment (or until a connection ends) instead of spinning.
        constexpr int kDescriptorPauseMs = 100;
        pollfd watched[3] = {{descriptorsOut ? -1 : listenFd_, POLLIN, 0},
                             {wakeFd_, POLLIN, 0},
                             {doneFd_, POLLIN, 0}};
        const int ready = ::poll(watched, 3, descriptorsOut ? kDescriptorPauseMs : -1);
        descriptorsOut = false;
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category());
        }
        if ((watched[2].revents & POLLIN) != 0) {
            char drained[64];
            while (::read(doneFd_, drained, sizeof drained) > 0) {
            }
        }
        if ((watched[0].revents & POLLIN) != 0) {
            descriptorsOut = !acceptWaiting();
        }
    }
}

bool ReferenceReceiver::acceptWaiting() {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;  // gone before accept: take the next one
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (turnAwayWithSpare()) {
                    continue;
                }
                return false;
            }
            return true;  // none waiting: back to poll
        }
        setFlag(fd, F_SETFD, FD_CLOEXEC, true);
        admit(fd, peerAddress(address));
    }
}

bool ReferenceReceiver::turnAwayWithSpare() {
    if (spareFd_ < 0) {
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (spareFd_ < 0) {
            return false;
        }
    }
    ::close(spareFd_);
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd >= 0) {
        ::close(fd);
    }
    // Another thread may have taken the freed number meanwhile: then there
    // is no spare until a descriptor is given back.
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0 && spareFd_ >= 0;
}

void ReferenceReceiver::admit(int fd, const std::string& address) {
    std::unique_lock lock(connectionsLock_);
    int& fromAddress = unprovenByAddress_[address];
    if (stopped_ || unproven_ >= kMaxUnprovenConnections ||
        fromAddress >= kMaxUnprovenConnectionsPerAddress) {
        // Closed without a word: a greeting would only invite it to stay.
        if (fromAddress == 0) {
            unprovenByAddress_.erase(address);
        }
        lock.unlock();
        ::close(fd);
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->tcp = TCPConnection::adoptConnected(fd, TP::makeTCPParameters());
    connection->address = address;
    ++unproven_;
    ++fromAddress;
    Connection& admitted = *connection;
    connections_.push_back(std::move(connection));
    try {
        admitted.thread = std::thread([this, &admitted] { serveAccepted(admitted); });
    } catch (const std::system_error&) {
        // No thread to be had: refused like one beyond the bound.
        leaveUnproven(admitted);
        admitted.tcp->cancel();
        admitted.finished = true;
    }
}

// Called with connectionsLock_ held.
void ReferenceReceiver::leaveUnproven(Connection& connection) {
    if (!connection.unproven) {
        return;
    }
    connection.unproven = false;
    --unproven_;
    const auto found = unprovenByAddress_.find(connection.address);
    if (found != unprovenByAddress_.end() && --found->second <= 0) {
        unprovenByAddress_.erase(found);
    }
}

std::vector<ReceivedTransfer> ReferenceReceiver::reapFinished() {
    std::vector<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard lock(connectionsLock_);
        const auto firstEnded =
            std::stable_partition(connections_.begin(), connections_.end(),
                                  [](const auto& connection) { return !connection->finished; });
        std::move(firstEnded, connections_.end(), std::back_inserter(ended));
        connections_.erase(firstEnded, connections_.end());
    }
    std::vector<ReceivedTransfer> transfers;
    for (auto& connection : ended) {
        if (connection->thread.joinable()) {
            connection->thread.join();
        }
        if (connection->heldTransfer) {
            transfers.push_back(std::move(connection->result));
        }
    }
    return transfers;
}

void ReferenceReceiver::endAllConnections() {
    std::vector<std::unique_ptr<Connection>> open;
    {
        std::lock_guard lock(connectionsLock_);
        for (const auto& connection : connections_) {
            connection->tcp->cancel();
        }
    }
    wakeWaiters();
    // Joined outside the lock: a thread on its way out still takes it.
    {
        std::lock_guard lock(connectionsLock_);
        open.swap(connections_);
    }
    for (auto& connection : open) {
        if (connection->thread.joinable()) {
            connection->thread.join();
        }
    }
    std::lock_guard lock(connectionsLock_);
    unproven_ = 0;
    unprovenByAddress_.clear();
    transferRunning_ = false;
    char drained[64];
    while (::read(doneFd_, drained, sizeof drained) > 0) {
    }
}

bool ReferenceReceiver::claimTransfer() {
    std::lock_guard lock(connectionsLock_);
    if (transferRunning_) {
        return false;
    }
    transferRunning_ = true;
    return true;
}

void ReferenceReceiver::releaseTransfer(const Connection& connection) {
    std::lock_guard lock(connectionsLock_);
    // Serving one transfer, no second one starts before the serving ends;
    // a Mac gone before it heard its answer did not count.
    if (!servingOnce_ || !connection.heldTransfer) {
        transferRunning_ = false;
    }
}

void ReferenceReceiver::serveAccepted(Connection& connection) {
    ReceivedTransfer result = serveConnection(connection);
    {
        std::lock_guard lock(connectionsLock_);
        leaveUnproven(connection);
        connection.result = std::move(result);
        connection.finished = true;
    }
    const char byte = 1;
    // A full pipe is already readable; the serving thread looks at every
    // connection once woken.
    [[maybe_unused]] const ssize_t ignored = ::write(doneWriteFd_, &byte, 1);
}

ReceivedTransfer ReferenceReceiver::serveConnection(Connection& connection) {
    TessavoxFramedChannel channel(connection.tcp);
    ReceivedTransfer result;
    result.result = ReceivedTransfer::Result::rejected;
    bool holding = false;
    try {
        const std::string nonce = TP::generateNonceHex();
        channel.sendJSON(TP::FrameType::hello, makeHello(nonce));
        const bool proved = authenticate(channel, connection, nonce, result);
        {
            std::lock_guard lock(connectionsLock_);
            leaveUnproven(connection);
        }
        // Claimed before the Mac hears it may go on, so that of two Macs
        // the one answered first is the one that sends.
        holding = proved && claimTransfer();
        if (proved) {
            channel.sendJSON(TP::FrameType::authResult, TP::AuthResultPayload{true, std::nullopt});
        }
        if (proved && !holding) {
            if (onBusy) {
                onBusy(result.macName);
            }
            // The Mac reads this in place of the transfer's end, and shows it.
            channel.closeAfterFinalFrame(
                TP::FrameType::error,
                TP::encodePayload(TP::ErrorPayload{busyText(options_.name)}),
                kErrorNoticeLimit, kErrorDrainLimit);
        } else if (holding) {
            {
                std::lock_guard lock(connectionsLock_);
                connection.heldTransfer = true;
            }
            // Past the code check an ending that is not a verdict is a failure.
            result.result = ReceivedTransfer::Result::failed;
            channel.setIdleLimit(options_.transferIdleLimit);
            SafeTreeWriter plugins(pluginsRoot_);
            SafeTreeWriter library(libraryRoot_);
            const auto refusal = [this](std::uint64_t totalBytes) -> std::optional<std::string> {
                const auto room = roomForPlan();
                if (!room || totalBytes <= *room) {
                    return std::nullopt;
                }
                return notEnoughSpaceText(options_.name, totalBytes, *room);
            };
            TransferSession(channel, plugins, library, result, refusal).run();
        }
    } catch (const std::exception& error) {
        result.message = asSentence(error.what());
    }
    channel.close();
    if (holding) {
        releaseTransfer(connection);
    }
    return result;
}

TP::HelloPayload ReferenceReceiver::makeHello(const std::string& nonce) const {
    TP::HelloPayload hello;
    hello.protocolVersion = TP::protocolVersion;
    hello.deviceName = options_.name;
    hello.deviceModel = options_.model;
    hello.nonceHex = nonce;
    // 0 tells the Mac the free space is unknown.
    hello.freeDiskBytes =
        options_.freeBytes.value_or(freeBytesOf(options_.directory).value_or(0));
    hello.existingPluginBundles = bundleNamesIn(pluginsRoot_);
    return hello;
}

std::chrono::steady_clock::time_point ReferenceReceiver::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

std::optional<std::uint64_t> ReferenceReceiver::roomForPlan() const {
    return roomForTransfer(options_.directory, options_.freeBytes);
}

bool ReferenceReceiver::authenticate(TessavoxFramedChannel& channel, Connection& connection,
                                     const std::string& nonce, ReceivedTransfer& result) {
    auto deadline = std::chrono::steady_clock::now() + options_.authenticationTimeLimit;
    for (int tries = 0; tries < kMaxWrongCodesPerConnection;) {
        Frame frame;
        try {
            frame = channel.receiveFrame(deadline);
        } catch (const std::system_error& error) {
            if (error.code().value() != ETIMEDOUT) {
                throw;
            }
            result.message = "The Mac did not send the code in time.";
            return false;
        }
        if (frame.type == TP::FrameType::cancel) {
            result.message = "The Mac cancelled before pairing.";
            return false;
        }
        if (frame.type != TP::FrameType::auth) {
            result.message = "Unexpected " + std::string(TP::frameTypeName(frame.type)) +
                             " frame before pairing.";
            channel.sendJSON(TP::FrameType::error, TP::ErrorPayload{result.message});
            return false;
        }
        TP::AuthPayload auth;
        try {
            auth = TessavoxFramedChannel::decode<TP::AuthPayload>(frame.payload);
        } catch (const std::exception& error) {
            result.message = "Could not read the auth frame: " + asSentence(error.what());
            channel.sendJSON(TP::FrameType::error, TP::ErrorPayload{result.message});
            return false;
        }
        ++tries;
        const CodeCheck check = checkCode(nonce, auth.pinProofHex);
        if (check.kind == CodeCheck::Kind::tooSoon) {
            // No code was checked, so the guess told nothing.
            channel.sendJSON(TP::FrameType::authResult,
                             TP::AuthResultPayload{false, tooManyWrongCodesText(check.wait)});
            continue;
        }
        if (check.kind == CodeCheck::Kind::right) {
            result.macName = auth.macName;
            return true;  // the caller answers
        }
        // The time the answer was held is the receiver's, not the Mac's.
        const auto holding = std::chrono::steady_clock::now();
        answerWrongCode(channel, connection, check);
        deadline += std::chrono::steady_clock::now() - holding;
    }
    result.message = "Too many wrong codes.";
    return false;
}

ReferenceReceiver::CodeCheck ReferenceReceiver::checkCode(const std::string& nonce,
                                                          const std::string& proofHex) {
    CodeCheck check;
    std::string newCode;
    std::unique_lock lock(codeLock_);
    // One check at a time, under the lock, so two connections can never
    // both find the delay over and both be checked.
    const auto current = now();
    if (current < nextCheckAllowed_) {
        check.kind = CodeCheck::Kind::tooSoon;
        check.wait = nextCheckAllowed_ - current;
        return check;
    }
    if (TP::verifyPINProof(nonce, code_, proofHex)) {
        wrongInARow_ = 0;
        check.kind = CodeCheck::Kind::right;
        return check;
    }
    // Doubling stops at the cap, long before the shift could overflow.
    check.delay = kFirstWrongCodeDelay;
    for (int i = 0; i < wrongInARow_ && check.delay < kMaxWrongCodeDelay; ++i) {
        check.delay *= 2;
    }
    check.delay = std::min(check.delay, std::chrono::seconds(kMaxWrongCodeDelay));
    ++wrongInARow_;
    nextCheckAllowed_ = current + check.delay;
    check.until = nextCheckAllowed_;
    // Counted before answering, so the Mac never sees the answer to its last
    // allowed try before the code has been replaced.
    if (++wrongForCode_ >= kMaxWrongCodesPerCode) {
        wrongForCode_ = 0;
        // A fresh code that differs from the guessed-at one, or the guesses
        // so far would still count.
        do {
            newCode = TP::generatePIN();
        } while (newCode == code_);
        code_ = newCode;
    }
    // A turn taken in the order of the checks: the callbacks follow that
    // order, run with no lock held (they may ask for the code), and do not
    // hold up the next check.
    const std::uint64_t turn = nextNotifyTurn_++;
    lock.unlock();
    {
        std::unique_lock notify(notifyLock_);
        notifyTurnChanged_.wait(notify, [&] { return notifyTurn_ == turn; });
    }
    try {
        if (!newCode.empty() && onCodeChanged) {
            onCodeChanged(newCode);
        }
        if (onWrongCode) {
            onWrongCode(check.delay);
        }
    } catch (...) {
        passNotifyTurn();
        throw;
    }
    passNotifyTurn();
    return check;
}

void ReferenceReceiver::passNotifyTurn() {
    {
        std::lock_guard notify(notifyLock_);
        ++notifyTurn_;
    }
    notifyTurnChanged_.notify_all();
}

void ReferenceReceiver::answerWrongCode(TessavoxFramedChannel& channel, Connection& connection,
                                        const CodeCheck& check) {
    if (check.delay > kLongestHeldAnswer) {
        const auto current = now();
        const auto wait = check.until > current ? check.until - current
                                                : std::chrono::steady_clock::duration::zero();
        channel.sendJSON(TP::FrameType::authResult,
                         TP::AuthResultPayload{false, tooManyWrongCodesText(wait)});
        return;
    }
    // Only this connection waits; the others are greeted and answered meanwhile.
    waitUntil(check.until, connection);
    if (stopped_ || connection.tcp->isCancelled()) {
        throw std::runtime_error("The receiver was stopped.");
    }
    channel.sendJSON(TP::FrameType::authResult,
                     TP::AuthResultPayload{false, std::string("Wrong code.")});
}

void ReferenceReceiver::waitUntil(std::chrono::steady_clock::time_point until,
                                  Connection& connection) {
    const auto ended = [this, &connection] {
        return stopped_.load() || connection.tcp->isCancelled();
    };
    for (auto current = now(); current < until && !ended(); current = now()) {
        if (options_.pause) {
            options_.pause(until - current);
            continue;
        }
        std::unique_lock lock(waitLock_);
        waitChanged_.wait_for(lock, until - current, ended);
    }
}

}  // namespace tessavox
