// Renders the window's main states to PNG files in the build folder (for the
// README and for looking at a change), and fails on a blank or wrongly sized
// image.
#include <QDir>
#include <QImage>

#include <cstdlib>
#include <set>

#include "WindowTestSupport.hpp"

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

    content().setShowIncompatible(true);
    item(QStringLiteral("pluginList"))->setProperty("contentY", 100000);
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
