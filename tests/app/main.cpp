// The observable owners post to the main thread's event loop, so the tests run
// inside a QCoreApplication (which needs no display).
#include <QColor>
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The item model tester also checks the values of the display roles
    // (colours, fonts, pixmaps) through QtGui's types; Qt 6.8's tester warns
    // that it cannot build them unless QtGui is loaded, whatever the model.
    if (!QColor::isValidColorName(QStringLiteral("red"))) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
