// The window's start-up and scrolling: time from process start to the first
// frame that shows the scanned list, then the time of every frame while the
// plug-in list scrolls from top to bottom, the memory held at the first list
// frame and after scrolling, and the Tab presses a keyboard needs from the
// search field to the code field (a demo device is listed). Between frames it
// lets the event loop delete what the list released, as the window's own loop
// does: processEvents() alone leaves deferred deletions waiting, and the
// memory would then grow with every card scrolled past.
// Usage:
//   window_frames ROOT HOME [--until-listed]
// ROOT and HOME: a library written by `tessavox sample-library`.
// --until-listed quits at the first list frame, so that timing the whole
// process from outside gives the start-up too. Run off screen
// (QT_QPA_PLATFORM=offscreen) or on a display.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "ProcessStart.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/ProcessResources.hpp"
#include "ui/CompanionWindow.hpp"
#include "ui/DemoDevice.hpp"
#include "ui/FindItem.hpp"

using namespace tessavox;

namespace {

// One turn of the event loop as the window's own loop makes it, deferred
// deletions included.
void turnEventLoop() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_frames ROOT HOME [--until-listed]\n");
        return 2;
    }
    const bool untilListed = argc > 3 && std::strcmp(argv[3], "--until-listed") == 0;
    fixtures::TemporaryFolder folder;
    const auto env = [&] {
        auto e = HostEnvironment::fromProcess().withSystemRoot(argv[1]).withHome(argv[2]);
        e.temporaryDirectory = folder.path();
        return e;
    }();
    QGuiApplication app(argc, argv);
    ui::CompanionWindow::prepareApplication();
    ui::DemoDevice device(folder.path() / "device");
    ui::CompanionWindow window({env, device.browserFactory(), device.resolver()});
    if (!window.show()) {
        return 1;
    }
    auto& vm = window.viewModel();
    auto* list = ui::findItem(window.window()->contentItem(), QStringLiteral("pluginList"));
    bool listShown = false;
    double firstListMs = 0;
    QObject::connect(window.window(), &QQuickWindow::frameSwapped, [&] {
        if (!listShown && !vm.isScanning() && list->property("count").toInt() > 0) {
            listShown = true;
            firstListMs = msSinceProcessStart();
        }
    });
    while (!listShown) {
        turnEventLoop();
        window.window()->update();
        QThread::msleep(1);
    }
    const std::size_t memoryListed = fixtures::residentBytes();
    if (untilListed) {
        std::printf("first list frame: %.0f ms after start\n", firstListMs);
        return 0;
    }
    // The protection check may still run; scrolling is measured with it done.
    while (vm.isCheckingCompatibility()) {
        turnEventLoop();
        QThread::msleep(1);
    }

    // Scroll end to end, 40 px per frame (a brisk wheel), one frame per step.
    std::vector<double> frameMs;
    QElapsedTimer frame;
    bool swapped = false;
    QObject::connect(window.window(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
    const double end = list->property("contentHeight").toDouble() - list->height();
    for (double y = 0; y <= end; y += 40) {
        list->setProperty("contentY", y);
        swapped = false;
        frame.start();
        window.window()->update();
        while (!swapped) {
            turnEventLoop();
        }
        frameMs.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
    }
    turnEventLoop();
    const std::size_t memoryScrolled = fixtures::residentBytes();
    // Tab from the search field until the focus is in the code field.
    while (!window.transfer().selectedDevice().has_value()) {
        turnEventLoop();
        QThread::msleep(1);
    }
    auto* search = ui::findItem(window.window()->contentItem(), QStringLiteral("searchField"));
    auto* code = ui::findItem(window.window()->contentItem(), QStringLiteral("pinField"));
    search->forceActiveFocus(Qt::TabFocusReason);
    int tabs = 0;
    const auto inCode = [&] {
        for (QQuickItem* i = window.window()->activeFocusItem(); i != nullptr; i = i->parentItem()) {
            if (i == code) {
                return true;
            }
        }
        return false;
    };
    while (!inCode() && tabs < 100) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(window.window(), &press);
        QCoreApplication::sendEvent(window.window(), &release);
        turnEventLoop();
        ++tabs;
    }
    std::printf("plug-ins listed: %d\n", list->property("count").toInt());
    std::printf("first list frame: %.0f ms after start\n", firstListMs);
    if (!frameMs.empty()) {
        std::printf("scroll frames: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n", frameMs.size(),
                    percentile(frameMs, 0.5), percentile(frameMs, 0.99), percentile(frameMs, 1.0));
    }
    std::printf("memory: %.0f MiB at the first list frame, %.0f MiB after scrolling (%+.1f %%)\n",
                mebibytes(memoryListed), mebibytes(memoryScrolled),
                100.0 * (static_cast<double>(memoryScrolled) / static_cast<double>(memoryListed) - 1.0));
    std::printf("Tab presses from the search field to the code field: %d\n", tabs);
    return 0;
}
