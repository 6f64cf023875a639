/*
 * Builds the menu bar from QML on the cocoa platform and clears the window's own bar. The caller
 * owns the returned object, which holds pointers to the window and content, so both should outlive
 * it.
 */
#include "ui/NativeMenus.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "ui/CompanionContentState.hpp"

namespace tessavox::ui {

bool systemHasGlobalMenuBar() { return QGuiApplication::platformName() == QStringLiteral("cocoa"); }

std::unique_ptr<QObject> makeNativeMenuBar(QQmlEngine& engine, QQuickWindow& window, CompanionContentState& content) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Tessavox/Companion/NativeMenuBar.qml")));
    std::unique_ptr<QObject> bar(component.createWithInitialProperties(
        {{QStringLiteral("window"), QVariant::fromValue<QObject*>(&window)},
         {QStringLiteral("content"), QVariant::fromValue<QObject*>(&content)}}));
    // Returning here leaves the window's `menuBar` property untouched.
    if (!bar) {
        qWarning("The menu bar could not be made: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    // The unique_ptr is the sole owner; the QML engine must not garbage-collect the object too.
    QQmlEngine::setObjectOwnership(bar.get(), QQmlEngine::CppOwnership);
    // The same menus inside the window as well would be the Linux bar in a Mac window.
    window.setProperty("menuBar", QVariant::fromValue<QQuickItem*>(nullptr));
    return bar;
}

}  // namespace tessavox::ui
