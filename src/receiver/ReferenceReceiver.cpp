#include "receiver/ReferenceReceiver.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "SharedTransfer/Pairing.hpp"
#include "receiver/FreeSpace.hpp"
#include "receiver/ReceiverText.hpp"
#include "receiver/SafeTreeWriter.hpp"
#include "receiver/TransferSession.hpp"

namespace tessavox {

namespace TP = TessavoxTransferProtocol;

namespace {

constexpr int kListenBacklog = 8;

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

ReferenceReceiver::ReferenceReceiver(ReceiverOptions options)
    : options_(std::move(options)),
      pluginsRoot_(makeReceiverFolder(options_.directory / kPluginsFolderName)),
      libraryRoot_(makeReceiverFolder(options_.directory / kLibraryFolderName)),
      code_(options_.code.value_or(TP::generatePIN())) {
    removeUnfinishedBundles(pluginsRoot_);
    listenFd_ = listenOn(options_.bindAddress, options_.port);
    port_ = boundPort(listenFd_);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        const int error = errno;
        ::close(listenFd_);
        throw listenError(options_.port, std::strerror(error));
    }
    wakeFd_ = pipeEnds[0];
    wakeWriteFd_ = pipeEnds[1];
    for (const int fd : pipeEnds) {
        setFlag(fd, F_SETFD, FD_CLOEXEC, true);
        setFlag(fd, F_SETFL, O_NONBLOCK, true);
    }
}

ReferenceReceiver::~ReferenceReceiver() {
    for (const int fd : {listenFd_, wakeFd_, wakeWriteFd_}) {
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
    for (;;) {
        const int fd = acceptNext();
        auto connection = TCPConnection::adoptConnected(fd, TP::makeTCPParameters());
        setActive(connection);
        TessavoxFramedChannel channel(connection);
        ReceivedTransfer transfer = serveConnection(channel);
        setActive(nullptr);
        if (transfer.result != ReceivedTransfer::Result::rejected) {
            return transfer;
        }
    }
}

void ReferenceReceiver::serve(const std::function<void(const ReceivedTransfer&)>& onTransfer) {
    while (!stopped_) {
        ReceivedTransfer transfer;
        try {
            transfer = serveOne();
        } catch (const std::exception&) {
            if (stopped_) {
                return;
            }
            throw;
        }
        if (onTransfer) {
            onTransfer(transfer);
        }
    }
}

void ReferenceReceiver::stop() {
    stopped_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWriteFd_, &byte, 1);
    std::lock_guard lock(activeLock_);
    if (active_) {
        active_->cancel();
    }
}

void ReferenceReceiver::setActive(std::shared_ptr<TCPConnection> connection) {
    std::lock_guard lock(activeLock_);
    active_ = std::move(connection);
    // A stop() that came just before must still end this connection.
    if (active_ && stopped_) {
        active_->cancel();
    }
}

int ReferenceReceiver::acceptNext() {
    for (;;) {
        if (stopped_) {
            throw std::runtime_error("The receiver was stopped.");
        }
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category());
        }
        if ((watched[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            continue;  // gone before accept, or interrupted: wait again
        }
        // Some systems pass the listener's O_NONBLOCK on; the channel blocks.
        setFlag(fd, F_SETFL, O_NONBLOCK, false);
        setFlag(fd, F_SETFD, FD_CLOEXEC, true);
        return fd;
    }
}

ReceivedTransfer ReferenceReceiver::serveConnection(TessavoxFramedChannel& channel) {
    ReceivedTransfer result;
    result.result = ReceivedTransfer::Result::rejected;
    try {
        const std::string nonce = TP::generateNonceHex();
        channel.sendJSON(TP::FrameType::hello, makeHello(nonce));
        if (authenticate(channel, nonce, result)) {
            // Past the code check an ending that is not a verdict is a failure.
            result.result = ReceivedTransfer::Result::failed;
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

std::chrono::steady_clock::duration ReferenceReceiver::remainingDelay() const {
    const auto current = now();
    std::lock_guard lock(codeLock_);
    return current < nextCheckAllowed_ ? nextCheckAllowed_ - current
                                       : std::chrono::steady_clock::duration::zero();
}

std::optional<std::uint64_t> ReferenceReceiver::roomForPlan() const {
    return roomForTransfer(options_.directory, options_.freeBytes);
}

bool ReferenceReceiver::authenticate(TessavoxFramedChannel& channel, const std::string& nonce,
                                     ReceivedTransfer& result) {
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
        // While the delay runs no code is checked at all, so a guess then
        // tells nothing, however many connections it comes on. Short delays
        // are waited out before the answer, so only a long one still runs.
        if (const auto wait = remainingDelay(); wait > wait.zero()) {
            channel.sendJSON(TP::FrameType::authResult,
                             TP::AuthResultPayload{false, tooManyWrongCodesText(wait)});
            continue;
        }
        if (TP::verifyPINProof(nonce, code(), auth.pinProofHex)) {
            {
                std::lock_guard lock(codeLock_);
                wrongInARow_ = 0;
            }
            result.macName = auth.macName;
            channel.sendJSON(TP::FrameType::authResult, TP::AuthResultPayload{true, std::nullopt});
            return true;
        }
        // Counted before answering, so the Mac never sees the answer to its
        // last allowed try before the code has been replaced.
        const auto delay = recordWrongCode();
        if (onWrongCode) {
            onWrongCode(delay);
        }
        // The time the answer was held is the receiver's, not the Mac's.
        const auto holding = std::chrono::steady_clock::now();
        answerWrongCode(channel, delay);
        deadline += std::chrono::steady_clock::now() - holding;
    }
    result.message = "Too many wrong codes.";
    return false;
}

void ReferenceReceiver::answerWrongCode(TessavoxFramedChannel& channel,
                                        std::chrono::seconds delay) {
    if (delay > kLongestHeldAnswer) {
        channel.sendJSON(TP::FrameType::authResult,
                         TP::AuthResultPayload{false, tooManyWrongCodesText(remainingDelay())});
        return;
    }
    // Connections are served one at a time, so while this one waits no other
    // can try a code either.
    waitOutDelay();
    if (stopped_) {
        throw std::runtime_error("The receiver was stopped.");
    }
    channel.sendJSON(TP::FrameType::authResult,
                     TP::AuthResultPayload{false, std::string("Wrong code.")});
}

void ReferenceReceiver::waitOutDelay() {
    for (auto left = remainingDelay(); left > left.zero() && !stopped_; left = remainingDelay()) {
        if (options_.pause) {
            options_.pause(left);
            continue;
        }
        // stop() writes to the wake pipe, which ends the wait at once.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd wake{wakeFd_, POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(std::min<long long>(milliseconds, INT_MAX)));
    }
}

std::chrono::seconds ReferenceReceiver::recordWrongCode() {
    const auto current = now();
    std::string newCode;
    std::chrono::seconds delay{};
    {
        std::lock_guard lock(codeLock_);
        // Doubling stops at the cap, long before the shift could overflow.
        delay = kFirstWrongCodeDelay;
        for (int i = 0; i < wrongInARow_ && delay < kMaxWrongCodeDelay; ++i) {
            delay *= 2;
        }
        delay = std::min(delay, std::chrono::seconds(kMaxWrongCodeDelay));
        ++wrongInARow_;
        nextCheckAllowed_ = current + delay;
        if (++wrongForCode_ >= kMaxWrongCodesPerCode) {
            wrongForCode_ = 0;
            // A fresh code that differs from the guessed-at one, or the
            // guesses so far would still count.
            do {
                newCode = TP::generatePIN();
            } while (newCode == code_);
            code_ = newCode;
        }
    }
    if (!newCode.empty() && onCodeChanged) {
        onCodeChanged(newCode);
    }
    return delay;
}

}  // namespace tessavox
