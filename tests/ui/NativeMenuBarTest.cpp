// The menu bar a Mac shows in its own bar: made here off screen (the Linux
// window keeps its in-window bar), then read and operated by name.
#include <QQmlListReference>

#include "ui/NativeMenus.hpp"
#include "ui/WindowTestSupport.hpp"

namespace tessavox::ui::testing {
namespace {

// Builds the native menu bar on top of the window fixture and checks it as plain objects, since
// off screen no system bar displays it. Setup hands the bar the engine, the window and the
// content; the tests then find its entries by object name. One compares titles, texts, shortcuts
// and roles, the other fires an entry and reads the resulting panel request from the fixture's
// services.
class NativeMenuBarWindow : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_FALSE(systemHasGlobalMenuBar()) << "off screen has no global menu bar";
        // The window must start with a bar of its own, or the later check that this property is
        // null would prove no replacement.
        ASSERT_NE(window_->window()->property("menuBar").value<QObject*>(), nullptr);
        bar_ = makeNativeMenuBar(window_->engine(), *window_->window(), content());
        ASSERT_NE(bar_, nullptr);
    }
    void TearDown() override {
        // The bar was made from the engine and the window, so it goes before the fixture takes
        // those down.
        bar_.reset();
        WindowFixture::TearDown();
    }
    QObject* named(const char* name) {
        auto* found = bar_->findChild<QObject*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::unique_ptr<QObject> bar_;
};

TEST_F(NativeMenuBarWindow, ReplacesTheWindowsOwnBarWithTheMacMenus) {
    EXPECT_EQ(window_->window()->property("menuBar").value<QObject*>(), nullptr);
    EXPECT_EQ(bar_->property("window").value<QObject*>(), window_->window());

    QQmlListReference menus(bar_.get(), "menus");
    QStringList titles;
    for (qsizetype i = 0; i < menus.count(); ++i) {
        titles << menus.at(i)->property("title").toString();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("File"), QStringLiteral("Window"), QStringLiteral("Help")}));

    // The system moves About and Quit into the application menu by their roles.
    struct Expected {
        const char* name;
        const char* text;
        const char* shortcut;  // Ctrl is Command on macOS
    };
    const Expected items[] = {
        {"openInstallerMenuItem", "Open Installer…", "Ctrl+O"},
        {"aboutMenuItem", "About Tessavox Companion", ""},
        {"quitMenuItem", "Quit Tessavox Companion", "Ctrl+Q"},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        QObject* found = named(item.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->property("text").toString(), QString::fromUtf8(item.text));
        EXPECT_EQ(found->property("shortcut").toString(), QString::fromLatin1(item.shortcut));
    }
    // Only a difference is required: two entries left at the same default role would compare equal
    // and fail here.
    EXPECT_NE(named("aboutMenuItem")->property("role"), named("quitMenuItem")->property("role"));
}

TEST_F(NativeMenuBarWindow, OpenInstallerShowsTheInstallerPanel) {
    QMetaObject::invokeMethod(named("openInstallerMenuItem"), "activate");
    ASSERT_EQ(services_->openPanels.size(), 1U);
    EXPECT_EQ(services_->openPanels[0].title, "Choose Plug-in Installer or Bundle");
}

}  // namespace
}  // namespace tessavox::ui::testing
