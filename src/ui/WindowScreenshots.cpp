/*
 * Takes a window through three states in turn and saves a grab of each. It processes Qt events by
 * hand while it waits and grabs, so it works without a running exec(). The states build on one
 * another, so the order of the steps decides what each picture shows.
 */
#include "ui/WindowScreenshots.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <cstdio>
#include <functional>
#include <string>

#include "ui/CompanionWindow.hpp"

namespace tessavox::ui {
namespace {

// Tests the condition before the clock, so one that already holds succeeds even with a bound of 0.
// The clock is read only between rounds, so a slow event handler can overrun the bound.
bool runUntil(const std::function<bool()>& done, int boundMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool shoot(CompanionWindow& window, const std::filesystem::path& file) {
    QImage previous;
    QImage image;
    // Until two grabs agree, so spinners and animations have settled enough.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        image = window.window()->grabWindow();
        // The null test keeps the first round from counting as a match. A window that never stops
        // moving is saved as it was at the twentieth grab.
        if (!previous.isNull() && image == previous) {
            break;
        }
        previous = image;
    }
    if (!image.save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "Could not write %s.\n", file.c_str());
        return false;
    }
    std::printf("Wrote %s\n", file.c_str());
    return true;
}

}  // namespace

bool writeScreenshots(CompanionWindow& window, const std::filesystem::path& folder) {
    std::error_code ec;
    // With an error code passed in, a folder that cannot be made does not throw here; it shows up
    // as a failed save.
    std::filesystem::create_directories(folder, ec);
    auto& vm = window.viewModel();
    if (!runUntil([&] { return !vm.isScanning() && !vm.isCheckingCompatibility() && !vm.compatiblePlugins().empty(); },
                  120'000)) {
        std::fprintf(stderr, "The scan did not finish.\n");
        return false;
    }
    // The result is dropped on purpose: a device selected within three seconds appears in the
    // pictures, but none is required.
    runUntil([&] { return window.transfer().selectedDevice().has_value(); }, 3'000);
    auto& content = window.content();
    const auto& plugins = vm.compatiblePlugins();
    for (std::size_t i = 0; i < plugins.size() && i < 2; ++i) {
        content.toggleSelection(QString::fromStdString(plugins[i].id));
    }
    // front() is valid because the first wait succeeds only with a non-empty list.
    content.toggleExpanded(QString::fromStdString(plugins.front().id));
    bool ok = shoot(window, folder / "picker.png");
    content.setDropTargeted(true);
    // shoot stands to the left of && so that an earlier failure does not skip this picture.
    ok = shoot(window, folder / "drop-overlay.png") && ok;
    content.setDropTargeted(false);
    vm.setBannerMessage(CompanionBannerMessage{"Saved Serum.tessavox \u2014 open or AirDrop it to your iPad or iPhone!", false});
    ok = shoot(window, folder / "banner.png") && ok;
    return ok;
}

}  // namespace tessavox::ui
