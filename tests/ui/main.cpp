// The window tests draw the real QML window off screen.
#include <QGuiApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/CompanionWindow.hpp"

// Qt Quick's renderer, fonts and D-Bus keep process-long allocations that
// LeakSanitizer would report at exit; under the sanitizer build these tests
// still catch every memory error, only the exit-time leak report is off.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Fixed look for comparable screenshots.
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    QGuiApplication app(argc, argv);
    tessavox::ui::CompanionWindow::prepareApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
