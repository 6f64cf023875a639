// The window tests draw the real QML window off screen.
#include <QGuiApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/CompanionWindow.hpp"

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
