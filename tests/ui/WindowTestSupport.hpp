/*
 * Runs UI tests against a live window and fails them if its QML logs a warning. The fixture's
 * setup installs the log capture, writes the library and device folders, builds the window on them
 * and waits until the plug-in list is ready. Tests then find items by name, send mouse and key
 * events, and read back view state or the requests recorded by the scripted services. Teardown
 * destroys the window before the device, then checks the captured log.
 */
#pragma once
// The real window over the sample library, with the platform services
// scripted (panels answer what the test says, nothing leaves the process) and
// a reference receiver on loopback as the device.
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/EventLoopWaiting.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/SampleLibrary.hpp"
#include "ui/CompanionWindow.hpp"
#include "ui/DemoDevice.hpp"
#include "ui/FindItem.hpp"

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tessavox::ui::testing {

// Answers are public fields that a test sets before it triggers the action. Both panel callbacks
// run inside the call itself, so a result is delivered before the request returns.
class ScriptedServices final : public PlatformServices {
  public:
    std::vector<std::filesystem::path> filesToChoose;
    std::optional<std::filesystem::path> saveLocation;
    std::optional<std::filesystem::path> folderToChoose;
    bool airDropAvailable = false;

    std::vector<OpenPanelOptions> openPanels;
    std::vector<SavePanelOptions> savePanels;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> shared;
    // The first counter falls again when an inhibition is destroyed, the second never does. After
    // two requests and one release they read 1 and 2.
    int inhibitionsHeld = 0;
    int inhibitionsTaken = 0;

    void chooseFiles(const OpenPanelOptions& options,
                     std::function<void(std::vector<std::filesystem::path>)> done) override {
        // Recorded before the callback runs, so code reached from the callback already sees this
        // request in the list.
        openPanels.push_back(options);
        done(filesToChoose);
    }
    void chooseSaveLocation(const SavePanelOptions& options,
                            std::function<void(std::optional<std::filesystem::path>)> done) override {
        savePanels.push_back(options);
        done(saveLocation);
    }
    std::optional<std::filesystem::path> chooseFolder(const std::string&, const std::string&) override {
        return folderToChoose;
    }
    void revealInFileViewer(const std::filesystem::path& file) override { revealed.push_back(file); }
    bool shareViaAirDrop(const std::filesystem::path& file) override {
        // A refused share leaves no record, so an entry in the list means the call returned true.
        if (airDropAvailable) {
            shared.push_back(file);
        }
        return airDropAvailable;
    }
    bool canOpenLocalNetworkSettings() const override { return false; }
    void openLocalNetworkSettings() override {}

    // Ties the count to the object's lifetime. It keeps a reference to the services' counter, so
    // it must be destroyed before they are.
    class Held final : public SleepInhibition {
      public:
        explicit Held(int& count) : count_(count) { ++count_; }
        ~Held() override { --count_; }

      private:
        int& count_;
    };
    std::unique_ptr<SleepInhibition> preventIdleSleep(const std::string&) override {
        ++inhibitionsTaken;
        return std::make_unique<Held>(inhibitionsHeld);
    }
};

// Walks up to the root because an item's opacity() is its own value: a child at 1 inside a parent
// at 0 is invisible, yet reports 1. Null gives false. Clipping and position are not considered,
// and an opacity of 0.01 still counts as shown.
inline bool isShown(QQuickItem* item) {
    for (QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() == 0) {
            return false;
        }
    }
    return item != nullptr;
}

// What the window's QML logs: a warning (a failed binding, a type Qt cannot
// build, an unknown property) is a fault even when nothing else shows it.
class QmlWarnings {
  public:
    QmlWarnings() {
        // Held across the install, so a message logged on another thread waits in record() until
        // previous_ is set. There is one current slot, so two instances must not overlap.
        std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&QmlWarnings::record);
    }
    ~QmlWarnings() {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QmlWarnings(const QmlWarnings&) = delete;
    QmlWarnings& operator=(const QmlWarnings&) = delete;

    // Empties the list as it returns it, so a second call yields just the messages logged since
    // the first.
    QStringList taken() {
        std::lock_guard lock(mutex());
        return std::exchange(seen_, {});
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QmlWarnings*& current() {
        static QmlWarnings* c = nullptr;
        return c;
    }
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler forward = nullptr;
        {
            // The lock ends with this block, before forwarding. The mutex is not recursive, so a
            // previous handler that logged something itself would deadlock if it were still held.
            std::lock_guard lock(mutex());
            if (current() == nullptr) {
                return;
            }
            // The QML path may appear in the text or in the context's file, and that file pointer
            // can be null.
            const bool fromQml = message.contains(QStringLiteral("qrc:/Tessavox/")) ||
                                 QString::fromUtf8(context.file != nullptr ? context.file : "")
                                     .startsWith(QStringLiteral("qrc:/Tessavox/"));
            if (type != QtDebugMsg && type != QtInfoMsg && fromQml) {
                current()->seen_ << message;
            }
            forward = current()->previous_;
        }
        if (forward != nullptr) {
            forward(type, context, message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList seen_;
};

class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first so that warnings logged while the window loads are captured too.
        qmlWarnings_ = std::make_unique<QmlWarnings>();
        layout_ = fixtures::writeSampleLibrary(folder_.path() / "mac");
        std::filesystem::create_directories(folder_.path() / "tmp");
        environment_ = HostEnvironment::fromProcess().withSystemRoot(layout_.root).withHome(layout_.home);
        environment_.temporaryDirectory = folder_.path() / "tmp";
        device_ = std::make_unique<DemoDevice>(folder_.path() / "device");
        auto services = std::make_unique<ScriptedServices>();
        // Taken before the move below empties the unique_ptr. This pointer does not own the
        // services.
        services_ = services.get();
        // The listed device is the demo receiver unless a test points it at
        // a scripted one.
        EndpointResolver resolver = [this, demo = device_->resolver()](const BrowseResult& found) {
            // Read at each resolution, so a test can redirect the device after setup. Zero selects
            // the demo receiver, while 5000 gives port 5000 on loopback.
            const std::uint16_t port = scriptedPort_.load();
            return port != 0 ? ResolvedEndpoint{"127.0.0.1", port} : demo(found);
        };
        window_ = std::make_unique<CompanionWindow>(
            CompanionWindowParts{environment_, browsers(), std::move(resolver)}, std::move(services));
        ASSERT_TRUE(window_->show());
        // Both flags could also be false before any work has begun, so a non-empty plug-in list is
        // required as well.
        ASSERT_TRUE(tessavox::testing::waitUntil([&] {
            return !window_->viewModel().isScanning() && !window_->viewModel().isCheckingCompatibility() &&
                   !window_->viewModel().compatiblePlugins().empty();
        }));
        tessavox::testing::settle();
    }
    // What lists the devices: the demo receiver alone unless a suite says.
    virtual DeviceBrowserFactory browsers() { return device_->browserFactory(); }
    // The window goes first because its resolver and browsers come from the device. Warnings are
    // read after both are gone, which includes those logged during destruction.
    void TearDown() override {
        window_.reset();
        device_.reset();
        if (qmlWarnings_ != nullptr) {
            const QStringList warned = qmlWarnings_->taken();
            EXPECT_TRUE(warned.isEmpty()) << "the window's QML warned:\n"
                                          << warned.join(QLatin1Char('\n')).toStdString();
            qmlWarnings_.reset();
        }
    }

    // A missing item fails the test without stopping it, and null is returned.
    QQuickItem* item(const QString& name) {
        auto* found = findItem(window_->window()->contentItem(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void click(QQuickItem* target) {
        // Leaves this helper alone; the calling test carries on after the failure.
        ASSERT_NE(target, nullptr);
        tessavox::testing::settle();
        // Computed after settling, so pending layout changes do not move the target. An
        // untransformed 80 by 20 item at (100, 50) is clicked at (140, 60).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_->window(), Qt::LeftButton, {}, centre.toPoint());
        tessavox::testing::settle();
    }
    void key(Qt::Key k) {
        QTest::keyClick(window_->window(), k);
        tessavox::testing::settle();
    }
    QString textOf(const QString& name) { return item(name)->property("text").toString(); }
    CompanionContentState& content() { return window_->content(); }
    CompanionViewModel& viewModel() { return window_->viewModel(); }
    // The first matching name wins. Without a match the test is marked failed, but continues with
    // an empty id.
    std::string idOf(const std::string& displayName) {
        for (const auto& p : viewModel().compatiblePlugins()) {
            if (p.displayName == displayName) {
                return p.id;
            }
        }
        ADD_FAILURE() << "no plug-in named " << displayName;
        return {};
    }

    std::unique_ptr<QmlWarnings> qmlWarnings_;
    fixtures::TemporaryFolder folder_;
    fixtures::SampleLibraryLayout layout_;
    HostEnvironment environment_;
    std::unique_ptr<DemoDevice> device_;
    std::atomic<std::uint16_t> scriptedPort_{0};
    ScriptedServices* services_ = nullptr;
    std::unique_ptr<CompanionWindow> window_;
};

}  // namespace tessavox::ui::testing
