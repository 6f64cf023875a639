// The direct transfer card against a real reference receiver on loopback.
#include <QAccessible>
#include <QTest>

#include <functional>

#include "WindowTestSupport.hpp"
#include "support/ScriptedDevice.hpp"

namespace tessavox::ui::testing {
namespace {

using tessavox::fixtures::ScriptedDevice;
using tessavox::testing::settle;
using tessavox::testing::waitUntil;
namespace TP = TessavoxTransferProtocol;

// Runs direct sends from the window to a receiver and checks the card in each outcome. Successful
// sends and the wrong code use the fixture's demo device; errors in mid-protocol come from
// scripted devices, which share this opening: say hello, then read the code without answering it.
// A test that sends waits for a discovered device, selects plug-ins, enters a code and starts the
// send, then polls the state name until it is completed or failed. Only after that are the card's
// texts and the held sleep inhibitions read.
void greet(TessavoxFramedChannel& ch) {
    ch.sendJSON(TP::FrameType::hello, TP::HelloPayload{1, "Pad", "Tablet", std::string(32, 'a'), 0, {}});
    ch.receiveFrame();  // auth
}

class TransferWindow : public WindowFixture {
  protected:
    // Discovery finishes in its own time, and the send button stays disabled without a device, so
    // tests that send call this before anything else.
    void waitForDevice() {
        ASSERT_TRUE(waitUntil([&] { return window_->transfer().selectedDevice().has_value(); }));
        settle();
    }
    // Reads the state afresh on every call, which lets waitUntil poll it while a transfer moves
    // on.
    QString stateName() { return window_->transfer().transferStateVariant().value(QStringLiteral("state")).toString(); }
};

TEST_F(TransferWindow, CodeFieldKeepsDigitsAndTheSendButtonWaitsForEverything) {
    waitForDevice();
    auto* send = item(QStringLiteral("sendButton"));
    EXPECT_EQ(send->property("text").toString(), QStringLiteral("Select Plug-ins First"));
    EXPECT_FALSE(send->isEnabled());

    // Letters and spaces are dropped, so this leaves 12. The longer input below is cut after its
    // fourth digit, leaving 1234.
    content().setPinInput(QStringLiteral("1a 2b"));
    EXPECT_EQ(content().pinInput(), QStringLiteral("12"));
    content().setPinInput(QStringLiteral("123456"));
    EXPECT_EQ(content().pinInput(), QStringLiteral("1234"));

    content().toggleSelection(QString::fromStdString(idOf("Serum")));
    settle();
    EXPECT_EQ(send->property("text").toString(), QStringLiteral("Send 1 Plug-in Now"));
    // A device, four digits and one selected plug-in are now all present; the next step takes away
    // one digit to show that the code alone can disable the button.
    EXPECT_TRUE(send->isEnabled());
    content().setPinInput(QStringLiteral("123"));
    settle();
    EXPECT_FALSE(send->isEnabled()) << "three digits";
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    content().setPinInput(QStringLiteral("1234"));
    settle();
    EXPECT_EQ(send->property("text").toString(), QStringLiteral("Send 2 Plug-ins Now"));
    EXPECT_TRUE(send->isEnabled());
}

TEST_F(TransferWindow, TypedCodeAndReturnSendForRealAndTheCardSummarises) {
    waitForDevice();
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    settle();
    auto* pin = item(QStringLiteral("pinField"));
    // Key events go to the item with focus, so the field needs it before the digits are typed and
    // Return is pressed.
    pin->forceActiveFocus();
    for (const QChar c : QString::fromStdString(device_->code())) {
        QTest::keyClick(window_->window(), c.toLatin1());
    }
    settle();
    EXPECT_EQ(content().pinInput(), QString::fromStdString(device_->code()));
    QTest::keyClick(window_->window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("completed"); }))
        << stateName().toStdString();
    EXPECT_EQ(services_->inhibitionsHeld, 0) << "the machine may sleep again";
    // None held would also be true if none had ever been taken, so this shows that the send did
    // keep the machine awake.
    EXPECT_GE(services_->inhibitionsTaken, 1);
    settle();
    EXPECT_EQ(textOf(QStringLiteral("completedTitle")), QStringLiteral("Sent to Demo iPad!"));
    EXPECT_TRUE(textOf(QStringLiteral("completionSummary")).startsWith(QStringLiteral("Transferred 1 plug-in (")));
    click(item(QStringLiteral("sendMoreButton")));
    EXPECT_EQ(stateName(), QStringLiteral("idle"));
}

// Qt Quick's progress bar has no value interface: its value is heard as
// its description, in the words the window shows.
TEST_F(TransferWindow, TheProgressBarTellsItsValue) {
    auto* bar = item(QStringLiteral("sendProgress"));
    ASSERT_NE(bar, nullptr);
    bar->setProperty("value", 0.25);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::ProgressBar);
    // The numeric value is compared only where Qt offers this interface; the description below is
    // required in either case.
    if (QAccessibleValueInterface* value = node->valueInterface()) {
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.25);
    }
    EXPECT_EQ(node->text(QAccessible::Description), content().percentText(0.25));
}

TEST_F(TransferWindow, WrongCodeEmptiesTheFieldAndTryAgainFocusesIt) {
    waitForDevice();
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    // Picks a code that cannot match: 0000 normally, or 1111 when the device's own code happens to
    // be 0000.
    const std::string wrong = device_->code() == "0000" ? "1111" : "0000";
    content().setPinInput(QString::fromStdString(wrong));
    settle();
    click(item(QStringLiteral("sendButton")));
    ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("failed"); }));
    settle();
    EXPECT_TRUE(content().pinInput().isEmpty());
    EXPECT_FALSE(textOf(QStringLiteral("failureMessage")).isEmpty());
    click(item(QStringLiteral("tryAgainButton")));
    EXPECT_EQ(stateName(), QStringLiteral("idle"));
    // The emptied field has focus again, so the right code can be typed without a click.
    EXPECT_TRUE(item(QStringLiteral("pinField"))->hasActiveFocus());
}

TEST_F(TransferWindow, DeviceErrorAndHangUpFailWithTheirSentencesAndKeepTheCode) {
    waitForDevice();
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    // One way for the device to break off: the script it runs on its side of the connection, and
    // the exact sentence the card must then show.
    struct Case {
        const char* name;
        ScriptedDevice::Script script;
        std::string message;
    };
    const Case cases[] = {
        {"the device reports an error",
         [](TessavoxFramedChannel& ch) {
             greet(ch);
             ch.sendJSON(TP::FrameType::authResult, TP::AuthResultPayload{true, std::nullopt});
             // Reads everything up to and including the complete frame, so the error arrives after
             // the whole package was sent and in place of a confirmation.
             while (ch.receiveFrame().type != TP::FrameType::complete) {
             }
             ch.sendJSON(TP::FrameType::error, TP::ErrorPayload{"Pad has no space left for Vital."});
         },
         "Pad has no space left for Vital."},
        {"the device hangs up before answering the code", greet,
         "Connection to Demo iPad was interrupted. Keep Tessavox's 'Get from Mac' screen open and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own device, alive until the end of the pass, and its port is set
        // before the click that connects.
        ScriptedDevice device(c.script);
        scriptedPort_ = device.port();
        content().setPinInput(QStringLiteral("2468"));
        settle();
        click(item(QStringLiteral("sendButton")));
        ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("failed"); })) << stateName().toStdString();
        settle();
        // The hang-up sentence names Demo iPad, the row that was chosen, although the scripted
        // device introduces itself as Pad.
        EXPECT_EQ(textOf(QStringLiteral("failureMessage")).toStdString(), c.message);
        EXPECT_EQ(content().pinInput(), QStringLiteral("2468")) << "only a wrong code empties the field";
        EXPECT_EQ(services_->inhibitionsHeld, 0);
        // Brings the card back to idle, so the next case starts with a send button to click.
        click(item(QStringLiteral("tryAgainButton")));
        EXPECT_EQ(stateName(), QStringLiteral("idle"));
    }
}

// Changes only what discovery reports; waiting, selecting and sending work as in the base class.
class TwoInterfacesWindow : public TransferWindow {
  protected:
    // The demo receiver as a machine with two network interfaces reports it:
    // two results with one service name.
    DeviceBrowserFactory browsers() override { return DemoDevice::listedOn({"en0", "en5"}); }
};

TEST_F(TwoInterfacesWindow, ADeviceSeenOnTwoInterfacesIsOneRowAndSendsOnce) {
    waitForDevice();
    // Both results must have arrived first, or a single row would say nothing about merging them.
    ASSERT_EQ(window_->transfer().discoveredDevices().size(), 2U);
    // Counts visible rows through the whole item tree. The lambda calls itself, so it needs a
    // named std::function that it can capture by reference.
    std::function<int(QQuickItem*)> rows = [&](QQuickItem* root) {
        int n = root->objectName() == QStringLiteral("deviceRow_Demo iPad") && root->isVisible() ? 1 : 0;
        for (QQuickItem* child : root->childItems()) {
            n += rows(child);
        }
        return n;
    };
    EXPECT_EQ(rows(window_->window()->contentItem()), 1);
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    content().setPinInput(QString::fromStdString(device_->code()));
    content().triggerDirectSend();
    ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("completed"); })) << stateName().toStdString();
}

}  // namespace
}  // namespace tessavox::ui::testing
