#pragma once
// The menu bar of the system where it has one outside the window (macOS):
// NativeMenuBar.qml, made in place of the window's own bar, which Linux keeps.
#include <QObject>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace tessavox::ui {

class CompanionContentState;

// Whether this system shows menus in its own bar rather than in the window.
bool systemHasGlobalMenuBar();

// Makes the system menu bar for `window` and takes the window's own bar out.
// Null, with the window unchanged, when the menu bar could not be made.
std::unique_ptr<QObject> makeNativeMenuBar(QQmlEngine& engine, QQuickWindow& window,
                                           CompanionContentState& content);

}  // namespace tessavox::ui
