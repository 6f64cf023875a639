#pragma once
// An item of the window by its objectName, for the tests and the benchmark.
#include <QQuickItem>
#include <QString>

namespace tessavox::ui {

// Depth-first over visual children, so list delegates are found too.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (auto* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace tessavox::ui
