// Renders the window's main states to PNG files in the build folder (for the
// README and for looking at a change), and fails on a blank or wrongly sized
// image.
#include <QDir>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "WindowTestSupport.hpp"
#include "support/ScriptedDevice.hpp"

namespace tessavox::ui::testing {
namespace {

using tessavox::testing::settle;
using tessavox::testing::waitUntil;

class Screenshots : public WindowFixture {
  protected:
    // Grabs until two grabs in a row are equal, so animations have settled.
    void shoot(const QString& name) {
        settle();
        QImage previous;
        QImage image;
        for (int i = 0; i < 20; ++i) {
            image = window_->window()->grabWindow();
            if (!previous.isNull() && image == previous) {
                break;
            }
            previous = image;
            settle();
        }
        keep(name, image);
    }
    // One grab with no events handled first: a state that work on another
    // thread is about to leave is drawn as it stands.
    void shootAsIs(const QString& name) { keep(name, window_->window()->grabWindow()); }
    void keep(const QString& name, const QImage& image) {
        ASSERT_EQ(image.size(), QSize(980, 660)) << name.toStdString();
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20U) << name.toStdString() << " looks blank";
        const char* dir = std::getenv("TESSAVOX_BINARY_DIR");
        const QString folder = QString::fromLocal8Bit(dir ? dir : ".") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
    QString stateName() { return window_->transfer().transferStateVariant().value(QStringLiteral("state")).toString(); }
};

TEST_F(Screenshots, MainStates) {
    ASSERT_TRUE(waitUntil([&] { return window_->transfer().selectedDevice().has_value(); }));
    content().toggleSelection(QString::fromStdString(idOf("Serum")));
    content().toggleSelection(QString::fromStdString(idOf("Vital")));
    content().toggleExpanded(QString::fromStdString(idOf("Serum")));
    content().setPinInput(QStringLiteral("12"));
    shoot(QStringLiteral("picker-and-devices"));

    // Where the keyboard is: the ring on a card, then on the device row.
    item(QStringLiteral("pluginList"))->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    shoot(QStringLiteral("keyboard-focus-card"));
    item(QStringLiteral("deviceRow_Demo iPad"))->forceActiveFocus(Qt::TabFocusReason);
    shoot(QStringLiteral("keyboard-focus-device"));

    content().setShowIncompatible(true);
    settle();
    QMetaObject::invokeMethod(item(QStringLiteral("pluginList")), "positionViewAtEnd");
    shoot(QStringLiteral("incompatible-open"));
    content().setShowIncompatible(false);

    viewModel().setBannerMessage(CompanionBannerMessage{"Could not open Broken.dmg: the disk image is damaged.", true});
    shoot(QStringLiteral("error-banner"));
    viewModel().dismissBanner();

    content().setPinInput(QString::fromStdString(device_->code()));
    content().triggerDirectSend();
    ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("completed"); }));
    shoot(QStringLiteral("completed"));
    content().sendMore();

    content().setPinInput(QString::fromStdString(device_->code() == "0000" ? "1111" : "0000"));
    content().triggerDirectSend();
    ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("failed"); }));
    shoot(QStringLiteral("failed"));
    content().tryAgain();

    // Export: the save panel answers at once and the export starts.
    services_->saveLocation = folder_.path() / "Serum Vital.tessavox";
    content().savePackageFile();
    ASSERT_TRUE(window_->transfer().isExportingPackage());
    shootAsIs(QStringLiteral("export-in-progress"));
    ASSERT_TRUE(waitUntil([&] { return viewModel().bannerMessage().has_value(); }));
    viewModel().dismissBanner();

    // Sending: the device reads (slowly, so a 4 GiB sparse sample cannot run
    // out) until the card shows the send, then stops reading, which holds the
    // send in that state.
    const auto& plugins = viewModel().compatiblePlugins();
    const auto bundle = std::find_if(plugins.begin(), plugins.end(), [](const auto& p) { return p.displayName == "Serum"; })->bundleURL;
    const auto sample = bundle / "Contents/Resources/Wavetables.bin";
    std::ofstream{sample};
    std::filesystem::resize_file(sample, std::uintmax_t{4} << 30);
    std::atomic<bool> stall{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        tessavox::fixtures::ScriptedDevice stalling(
            [released, &stall](TessavoxFramedChannel& ch) {
                namespace TP = TessavoxTransferProtocol;
                ch.sendJSON(TP::FrameType::hello, TP::HelloPayload{1, "Pad", "Tablet", std::string(32, 'a'), 0, {}});
                ch.receiveFrame();  // auth
                ch.sendJSON(TP::FrameType::authResult, TP::AuthResultPayload{true, std::nullopt});
                while (!stall) {
                    ch.receiveFrame();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                released.wait();
            },
            64 * 1024);
        // Lets the device go (before it is joined) on every way out of this
        // block, a failed check too.
        const std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> releasing(
            &release, [](std::promise<void>* p) { p->set_value(); });
        scriptedPort_ = stalling.port();
        content().setPinInput(QStringLiteral("2468"));
        content().triggerDirectSend();
        ASSERT_TRUE(waitUntil([&] { return stateName() == QStringLiteral("sending"); })) << stateName().toStdString();
        stall = true;
        shoot(QStringLiteral("sending"));
        window_->transfer().cancelTransfer();
    }
    scriptedPort_ = 0;

    content().setDropTargeted(true);
    shoot(QStringLiteral("drop-overlay"));
    content().setDropTargeted(false);

    auto* unpacking = item(QStringLiteral("unpackingOverlay"));
    unpacking->setVisible(true);
    unpacking->setProperty("statusMessage", QStringLiteral("Opening Serum_Installer.dmg…"));
    shoot(QStringLiteral("unpacking-overlay"));
}

}  // namespace
}  // namespace tessavox::ui::testing
