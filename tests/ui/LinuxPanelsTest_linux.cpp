// Linux's own panels: Qt Quick's file dialogs drawn in the window where the
// desktop offers none (as off screen). They take the window's dark colours,
// answer the caller once, and are drawn into the screenshot states.
#include <QColor>
#include <QDir>

#include "ui/WindowTestSupport.hpp"

namespace tessavox::ui::testing {
namespace {

using tessavox::testing::settle;

class LinuxPanels : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        panels_ = makeSystemPlatformServices(window_->engine());
    }
    void TearDown() override {
        panels_.reset();
        WindowFixture::TearDown();
    }
    // The path bar of the open dialog, found by its type: Qt gives it no name.
    QQuickItem* pathBar(QQuickItem* item) {
        if (item->inherits("QQuickFolderBreadcrumbBar") && item->isVisible()) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = pathBar(child)) {
                return found;
            }
        }
        return nullptr;
    }
    // The window Qt drew the open dialog in: the main window's overlay on
    // Qt 6.4, a window of its own on newer Qt.
    QQuickWindow* dialogWindow() {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(w);
            if (quick != nullptr && quick->isVisible() && pathBar(quick->contentItem()) != nullptr) {
                return quick;
            }
        }
        return nullptr;
    }
    // Checks the open dialog against the theme and draws it.
    void checkAndShoot(const QString& name) {
        settle();
        QQuickWindow* drawnIn = dialogWindow();
        ASSERT_NE(drawnIn, nullptr) << "no dialog drawn";
        QQuickItem* bar = pathBar(drawnIn->contentItem());
        auto* background = bar->property("background").value<QQuickItem*>();
        ASSERT_NE(background, nullptr);
        const QColor field = background->property("color").value<QColor>();
        const QColor text = window_->window()->property("palette").value<QObject*>()->property("buttonText").value<QColor>();
        // Dark field, light text: the contrast of the rest of the window.
        EXPECT_LT(field.lightnessF(), 0.25) << field.name().toStdString();
        EXPECT_GT(text.lightnessF() - field.lightnessF(), 0.5) << text.name().toStdString();

        const QImage image = drawnIn->grabWindow();
        const char* dir = std::getenv("TESSAVOX_BINARY_DIR");
        const QString folder = QString::fromLocal8Bit(dir ? dir : ".") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/") + name + QStringLiteral(".png")));
        // Escape dismisses the dialog: the caller hears "nothing chosen".
        QTest::keyClick(drawnIn, Qt::Key_Escape);
        settle();
    }
    std::unique_ptr<PlatformServices> panels_;
};

TEST_F(LinuxPanels, OpenPanelFollowsTheThemeAndAnswersOnceWhenDismissed) {
    int answers = 0;
    std::vector<std::filesystem::path> chosen{"not answered"};
    panels_->chooseFiles({"Choose Plug-in Installer or Bundle", "", {"zip", "dmg", "pkg", "mpkg", "vst3", "component"}},
                         [&](std::vector<std::filesystem::path> files) {
                             ++answers;
                             chosen = std::move(files);
                         });
    checkAndShoot(QStringLiteral("open-panel"));
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(LinuxPanels, SavePanelFollowsTheThemeAndAnswersOnceWhenDismissed) {
    int answers = 0;
    std::optional<std::filesystem::path> chosen{"not answered"};
    panels_->chooseSaveLocation({"Save Tessavox Package", "", "Serum.tessavox", "tessavox"},
                                [&](std::optional<std::filesystem::path> file) {
                                    ++answers;
                                    chosen = std::move(file);
                                });
    checkAndShoot(QStringLiteral("save-panel"));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(chosen.has_value());
}

// A keyboard user names the package where the dialog opens: in the file name
// field, the name before the extension selected, and Return saves.
TEST_F(LinuxPanels, SavePanelIsNamedAndSavedByKeyboard) {
    std::vector<std::optional<std::filesystem::path>> answers;
    panels_->chooseSaveLocation({"Save Tessavox Package", "", "Serum.tessavox", "tessavox"},
                                [&](std::optional<std::filesystem::path> file) { answers.push_back(std::move(file)); });
    settle();
    QQuickWindow* drawnIn = dialogWindow();
    ASSERT_NE(drawnIn, nullptr) << "no dialog drawn";
    QQuickItem* field = drawnIn->activeFocusItem();
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->objectName(), QStringLiteral("fileNameTextField"));
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("Serum"));
    for (const char c : std::string("My Drums")) {
        QTest::keyClick(drawnIn, c);
    }
    QTest::keyClick(drawnIn, Qt::Key_Return);
    settle();
    ASSERT_EQ(answers.size(), 1U);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->filename(), "My Drums.tessavox");
}

}  // namespace
}  // namespace tessavox::ui::testing
