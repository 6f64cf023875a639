// Sends through the service to the real reference receiver and to scripted
// devices, over real TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MacCompanion/app/CompanionTransferService.hpp"
#include "ServiceTestSupport.hpp"
#include "SharedTransfer/Payloads.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "support/ScriptedDevice.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
namespace TP = TessavoxTransferProtocol;
using testing::settle;
using testing::waitUntil;
// Matches the receiver's code in the tests that should succeed.
constexpr char kCode[] = "4821";

using fixtures::ScriptedDevice;

// Carries a ready address, so the send needs neither browsing nor a resolver.
DiscoveredTessavoxDevice deviceAt(const ScriptedDevice& device) {
    return DiscoveredTessavoxDevice::atAddress("127.0.0.1", device.port());
}

// Never greets: the send stays connecting until it is cancelled.
void silent(TessavoxFramedChannel& ch) {
    // The loop has no exit of its own; it ends when receiveFrame() throws, as when the connection
    // is gone.
    for (;;) {
        ch.receiveFrame();
    }
}

// Sends a small bundle from a temporary Mac tree. The service gets neither browser nor resolver,
// so most tests give it a loopback address directly. Tests wait for the send to end before they
// look at its final state.
class SendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps the directories of separate runs apart.
        dir_ = fs::temp_directory_path() / ("transfer-service-" + std::to_string(rd()));
        mac_ = dir_ / "mac";
        // The upper-case extension matters: the installed-bundle cache is expected to hold the
        // name in lower case.
        const fs::path bundle = mac_ / "Library/Audio/Plug-Ins/VST3/Synth.VST3";
        fs::create_directories(bundle / "Contents/MacOS");
        std::ofstream(bundle / "Contents/MacOS/Synth", std::ios::binary)
            << std::string(300'000, 's');
        plugin_.id = "synth";
        plugin_.displayName = "Synth";
        plugin_.bundleName = "Synth.VST3";
        plugin_.format = "VST3";
        plugin_.category = MacPluginCategory::instrument;
        plugin_.bundleURL = bundle;
        service_ = std::make_unique<CompanionTransferService>(
            HostEnvironment{}.withSystemRoot(mac_).withHome(dir_ / "home"), nullptr, nullptr);
    }
    void TearDown() override {
        // The service goes first, because destroying it joins the send thread, which may still be
        // reading files under dir_.
        service_.reset();
        fs::remove_all(dir_);
    }
    // Every case name the state passes through from now on.
    std::shared_ptr<std::vector<std::string>> recordStates() {
        // Shared by the handler and the test, so the list lives as long as either needs it. States
        // from before the call are not in it.
        auto seen = std::make_shared<std::vector<std::string>>();
        QObject::connect(
            service_.get(), &CompanionTransferService::transferStateChanged, service_.get(),
            [this, seen] { seen->emplace_back(service_->transferState().caseName()); });
        return seen;
    }
    bool sendsEnded() {
        // Waits for the sends themselves rather than the state: a cancel shows idle at once, while
        // its send may still be winding down.
        return waitUntil([&] { return service_->unfinishedSendCount() == 0; });
    }

    fs::path dir_;
    fs::path mac_;
    DiscoveredMacPlugin plugin_;
    std::unique_ptr<CompanionTransferService> service_;
};

TEST_F(SendTest, CodeWithoutFourDigitsFailsAtOnceNamingTheModel) {
    auto device = DiscoveredTessavoxDevice::atAddress("127.0.0.1", 9);
    device.model = "Tablet";
    // Three digits and a letter, two digits, five digits and none. Each is refused before any
    // connection, so the checks need no wait and nothing has to listen on the port.
    for (const char* pin : {"482a", "12", "48215", ""}) {
        service_->send({plugin_}, device, pin);
        EXPECT_EQ(service_->transferState(),
                  TransferState::failed("Please enter the 4-digit code shown on your Tablet."))
            << pin;
        EXPECT_FALSE(service_->hasActiveTransfer());
        EXPECT_EQ(service_->unfinishedSendCount(), 0);
    }
}

TEST_F(SendTest, EmptySelectionDoesNothing) {
    const auto seen = recordStates();
    // Code and address are acceptable, so the empty selection alone stops the send.
    service_->send({}, DiscoveredTessavoxDevice::atAddress("127.0.0.1", 9), kCode);
    // Lets queued events run, so a late state change would be seen.
    settle();
    EXPECT_TRUE(seen->empty());
    EXPECT_FALSE(service_->hasActiveTransfer());
}

TEST_F(SendTest, CompletedSendUpdatesStateAndLowerCaseCache) {
    ReceiverOptions options;
    options.directory = dir_ / "device";
    options.code = kCode;
    options.bindAddress = "127.0.0.1";
    // More than 32 bits can hold, so the comparison at the end also shows that the number crosses
    // the wire whole.
    options.freeBytes = 50'000'000'000ULL;
    // Already on the device before the send; the cache must end up with this bundle as well as the
    // new one.
    fs::create_directories(options.directory / "plugins/Old.VST3");
    ReferenceReceiver receiver(options);
    // serveOne() has to run alongside the send. With a deferred launch it would start only at
    // get(), after the wait that depends on it.
    auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });

    const auto device = DiscoveredTessavoxDevice::atAddress("127.0.0.1", receiver.port());
    // The separator is dropped, leaving 4821. What counts is that four digits remain.
    service_->send({plugin_}, device, "48-21");
    EXPECT_EQ(service_->transferState(),
              TransferState::connecting("Connecting to " + device.name + "…"));
    ASSERT_TRUE(sendsEnded());

    const auto* done = service_->transferState().as<TransferState::Completed>();
    ASSERT_NE(done, nullptr) << service_->transferState().caseName();
    EXPECT_EQ(done->deviceName, "127.0.0.1:" + std::to_string(receiver.port()));
    EXPECT_EQ(done->requestedCount, 1);
    EXPECT_EQ(service_->transferStateVariant()[QStringLiteral("state")].toString(),
              QStringLiteral("completed"));
    // Old.VST3 from the device and Synth.VST3 from this send, both stored in lower case.
    EXPECT_EQ(service_->knownDeviceInstalledBundles().at(device.id),
              (std::set<std::string>{"old.vst3", "synth.vst3"}));
    EXPECT_EQ(service_->knownDeviceFreeBytes().at(device.id), 50'000'000'000ULL);
    EXPECT_FALSE(service_->hasActiveTransfer());
    EXPECT_EQ(served.get().result, ReceivedTransfer::Result::completed);
}

TEST_F(SendTest, WrongCodeAsksToClearThePIN) {
    ReceiverOptions options;
    options.directory = dir_ / "device";
    options.code = "1111";
    options.bindAddress = "127.0.0.1";
    ReferenceReceiver receiver(options);
    // An exception that escapes a std::thread function ends the process, so the one raised by
    // stopping the receiver is caught inside.
    std::thread serving([&] {
        try {
            receiver.serveOne();
        } catch (const std::exception&) {
            // stopped below
        }
    });
    service_->send({plugin_}, DiscoveredTessavoxDevice::atAddress("127.0.0.1", receiver.port()),
                   kCode);
    ASSERT_TRUE(sendsEnded());
    // Must come before join(): after a wrong code the receiver may still be waiting, and join()
    // would then wait with it.
    receiver.stop();
    serving.join();
    EXPECT_TRUE(service_->transferState().is<TransferState::Failed>());
    EXPECT_TRUE(service_->shouldClearAndFocusPIN());
}

TEST_F(SendTest, CancelWhileWaitingForTheDeviceEndsIdleAndTellsTheDevice) {
    std::promise<TP::FrameType> lastFrame;
    ScriptedDevice device([&](TessavoxFramedChannel& ch) {
        ch.sendJSON(TP::FrameType::hello,
                    TP::HelloPayload{1, "Pad", "Tablet", std::string(32, 'a'), 0, {}});
        ch.receiveFrame();  // auth
        ch.sendJSON(TP::FrameType::authResult, TP::AuthResultPayload{true, std::nullopt});
        // Reads everything and never acknowledges `complete`.
        for (;;) {
            const auto frame = ch.receiveFrame();
            // All other frames are read and dropped, so the sender finishes its data and then
            // stays in Finishing until the test cancels.
            if (frame.type == TP::FrameType::cancel) {
                lastFrame.set_value(frame.type);
                return;
            }
        }
    });
    service_->send({plugin_}, deviceAt(device), kCode);
    ASSERT_TRUE(
        waitUntil([&] { return service_->transferState().is<TransferState::Finishing>(); }));
    // Recording starts only now, so the list must hold a single idle: no earlier state, and no
    // failure afterwards from the closed connection.
    const auto seen = recordStates();
    service_->cancelTransfer();
    EXPECT_EQ(service_->transferState(), TransferState::idle());
    EXPECT_FALSE(service_->hasActiveTransfer());
    ASSERT_TRUE(sendsEnded());
    // Gives late posts of the ended send a chance to run; none of them may replace idle.
    settle();
    EXPECT_EQ(service_->transferState(), TransferState::idle());
    EXPECT_EQ(*seen, std::vector<std::string>{"idle"});
    EXPECT_EQ(lastFrame.get_future().get(), TP::FrameType::cancel);
}

TEST_F(SendTest, CancelWhileTheDeviceHasStoppedReadingStillEnds) {
    // Replaces the 300,000 bytes with 16 MiB, so that plenty is still unsent when the device stops
    // reading.
    std::ofstream(plugin_.bundleURL / "Contents/MacOS/Synth", std::ios::binary)
        << std::string(16 * 1024 * 1024, 's');
    std::promise<void> stalled;
    std::promise<void> release;
    auto released = release.get_future().share();
    ScriptedDevice device(
        [&](TessavoxFramedChannel& ch) {
            ch.sendJSON(TP::FrameType::hello,
                        TP::HelloPayload{1, "Pad", "Tablet", std::string(32, 'a'), 0, {}});
            ch.receiveFrame();  // auth
            ch.sendJSON(TP::FrameType::authResult, TP::AuthResultPayload{true, std::nullopt});
            // Passes over whatever precedes the file data, so the stall begins in the middle of
            // the bundle.
            while (ch.receiveFrame().type != TP::FrameType::fileChunk) {
            }
            stalled.set_value();
            released.wait();  // reads nothing more: the sender blocks in a write
        },
        64 * 1024);
    service_->send({plugin_}, deviceAt(device), kCode);
    stalled.get_future().wait();
    service_->cancelTransfer();
    // Stored rather than asserted at once: the handler must be released first, or an early return
    // would leave it waiting. The wait itself runs while the device is still stalled, which is the
    // case under test.
    const bool ended = sendsEnded();
    release.set_value();
    ASSERT_TRUE(ended) << "the cancel waited on a sender blocked by the device";
    settle();
    EXPECT_EQ(service_->transferState(), TransferState::idle());
}

TEST_F(SendTest, CancelWhileConnectingEndsIdle) {
    ScriptedDevice device(silent);
    service_->send({plugin_}, deviceAt(device), kCode);
    // With a channel open and a device that never greets, the cancel meets a send that is waiting
    // for the first frame.
    ASSERT_TRUE(waitUntil([&] { return service_->activeChannel() != nullptr; }));
    service_->cancelTransfer();
    ASSERT_TRUE(sendsEnded());
    settle();
    EXPECT_EQ(service_->transferState(), TransferState::idle());
}

TEST_F(SendTest, FirstOfTwoQuickSendsLeavesTheSecondInCharge) {
    ScriptedDevice first(silent);
    ScriptedDevice second(silent);
    service_->send({plugin_}, deviceAt(first), kCode);
    service_->send({plugin_}, deviceAt(second), kCode);
    // The second send cancels the first, so one of the two ends by itself while the silent second
    // stays.
    ASSERT_TRUE(waitUntil([&] { return service_->unfinishedSendCount() == 1; }));
    settle();
    // The first send's ending must not clear the state that now belongs to the second. The name
    // checked below includes the port, which tells the two devices apart.
    EXPECT_TRUE(service_->hasActiveTransfer());
    ASSERT_TRUE(waitUntil([&] { return service_->activeChannel() != nullptr; }));
    EXPECT_EQ(service_->transferState(),
              TransferState::connecting("Connecting to " + deviceAt(second).name + "…"));
    service_->cancelTransfer();
    ASSERT_TRUE(sendsEnded());
}

TEST_F(SendTest, DiscoveredDeviceWithoutResolverFailsWithASentence) {
    BrowseResult result;
    result.serviceName = "Pad";
    service_->send({plugin_}, DiscoveredTessavoxDevice::fromBrowseResult(result), kCode);
    ASSERT_TRUE(sendsEnded());
    EXPECT_EQ(service_->transferState(),
              TransferState::failed("Could not complete transfer: This computer cannot look up "
                                    "devices on the network."));
}

TEST_F(SendTest, ResolverGivesTheAddressToConnectTo) {
    ReceiverOptions options;
    options.directory = dir_ / "device";
    options.code = kCode;
    options.bindAddress = "127.0.0.1";
    ReferenceReceiver receiver(options);
    auto served = std::async(std::launch::async, [&] { return receiver.serveOne(); });
    const std::uint16_t port = receiver.port();
    // Replaces the fixture's service, which has no resolver. The lambda takes the port by value
    // and ignores the browse result.
    service_ = std::make_unique<CompanionTransferService>(
        HostEnvironment{}.withSystemRoot(mac_).withHome(dir_ / "home"), nullptr,
        [port](const BrowseResult&) {
            return ResolvedEndpoint{"127.0.0.1", port};
        });
    BrowseResult result;
    result.serviceName = "pad-1";
    result.hasTXT = true;
    // The TXT name is what the completed state must show, not the service name pad-1.
    result.txt["name"] = "Studio Pad";
    service_->send({plugin_}, DiscoveredTessavoxDevice::fromBrowseResult(result), kCode);
    ASSERT_TRUE(sendsEnded());
    const auto* done = service_->transferState().as<TransferState::Completed>();
    ASSERT_NE(done, nullptr) << service_->transferState().caseName();
    EXPECT_EQ(done->deviceName, "Studio Pad");
    EXPECT_EQ(served.get().result, ReceivedTransfer::Result::completed);
}

TEST_F(SendTest, DestroyingTheServiceDuringASendStopsIt) {
    ScriptedDevice device(silent);
    service_->send({plugin_}, deviceAt(device), kCode);
    service_.reset();  // joins the send thread; its late posts find no service
    // Runs the events still queued after the service is gone. TearDown resets the pointer again,
    // which does nothing when it is already null.
    settle();
}

}  // namespace
}  // namespace tessavox
