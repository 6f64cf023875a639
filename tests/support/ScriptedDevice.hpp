#pragma once
// A device played frame by frame in tests: listens on 127.0.0.1, accepts one
// connection and runs `script` on it on its own thread. Header-only: only the
// suites that link the protocol library include it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "MacCompanion/platform/SystemCalls.hpp"
#include "SharedTransfer/FramedChannel.hpp"

namespace tessavox::fixtures {

class ScriptedDevice {
public:
    using Script = std::function<void(TessavoxFramedChannel&)>;
    explicit ScriptedDevice(Script script, int receiveBuffer = 0) {
        listenFd_ = systemcalls::closeOnExecSocket(AF_INET, SOCK_STREAM);
        if (receiveBuffer > 0) {
            // Inherited by the accepted socket; keeps the sender from
            // buffering a whole large file in the kernel.
            ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(::bind(listenFd_, raw, length), 0);
        EXPECT_EQ(::listen(listenFd_, 1), 0);
        ::getsockname(listenFd_, raw, &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = systemcalls::acceptCloseOnExec(listenFd_);
            if (fd < 0) {
                return;
            }
            TessavoxFramedChannel channel(TCPConnection::adoptConnected(
                fd, TessavoxTransferProtocol::makeTCPParameters()));
            try {
                script(channel);
            } catch (const std::exception& e) {
                // The Mac closing the connection ends every script.
                scriptError_ = e.what();
            }
            channel.close();
        });
    }
    ~ScriptedDevice() {
        ::shutdown(listenFd_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listenFd_);
    }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Waits for the script to end; its failure, if any.
    std::string join() {
        thread_.join();
        return scriptError_;
    }

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string scriptError_;
};

}  // namespace tessavox::fixtures
