#pragma once
// Standard strings into Qt's for the properties the window reads (UTF-8 both ways).
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace tessavox {

inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

inline QStringList qsList(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) {
        out.append(qs(s));
    }
    return out;
}

}  // namespace tessavox
