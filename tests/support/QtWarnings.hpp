#pragma once
// Collects what Qt logs as a warning or worse while a recorder lives (debug and
// info messages are left out): a model tester, for one, reports that way, its
// QtTest mode needing a QtTest run and its fatal mode ending the whole binary.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace tessavox::fixtures {

class QtWarningRecorder {
  public:
    QtWarningRecorder() {
        const std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&record);
    }
    ~QtWarningRecorder() {
        const std::lock_guard lock(mutex());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QtWarningRecorder(const QtWarningRecorder&) = delete;
    QtWarningRecorder& operator=(const QtWarningRecorder&) = delete;

    // What was logged so far, a line each.
    [[nodiscard]] QString text() const {
        const std::lock_guard lock(mutex());
        return warnings_.join(QLatin1Char('\n'));
    }
    [[nodiscard]] bool empty() const {
        const std::lock_guard lock(mutex());
        return warnings_.isEmpty();
    }

  private:
    // Qt logs from any thread.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QtWarningRecorder*& current() {
        static QtWarningRecorder* recorder = nullptr;
        return recorder;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg) {
            return;
        }
        const std::lock_guard lock(mutex());
        if (current() != nullptr) {
            current()->warnings_.append(message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList warnings_;
};

}  // namespace tessavox::fixtures
