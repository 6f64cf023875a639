// The window driven by the keyboard alone, and read as a screen reader reads
// it: every card reachable, nothing hidden in the Tab chain, every shown text
// exposed, outcomes announced.
#include <QAccessible>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "WindowTestSupport.hpp"
#include "ui/ScreenReaderSupport.hpp"

namespace tessavox::ui::testing {
namespace {

using tessavox::testing::settle;
using tessavox::testing::waitUntil;

// Starts at the item itself and climbs through its visual parents, so a checkbox deep inside a
// card and the card both give the card. Null means the item, or a null argument, lies outside
// every card.
QQuickItem* cardOf(QQuickItem* item) {
    for (QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
        if (i->objectName().startsWith(QStringLiteral("pluginCard_"))) {
            return i;
        }
    }
    return nullptr;
}

// Inside the list's viewport (the list clips what lies outside).
bool onScreenIn(QQuickItem* list, QQuickItem* item) {
    // The item's box is expressed in the list's coordinates, and any vertical overlap is enough.
    // In a list 400 high, a card from 390 to 470 counts as on screen, while one that starts at 400
    // does not.
    const QRectF box = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
    return box.bottom() > 0 && box.top() < list->height();
}

// Every string a screen reader can hear: names, descriptions, values and the
// text of editable fields, over the whole accessible tree.
void collectHeard(QAccessibleInterface* node, QStringList& heard, int depth = 0) {
    // A child may come back null and is skipped. The depth limit ends the walk even if the tree
    // should lead back into itself.
    if (node == nullptr || depth > 64) {
        return;
    }
    for (auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
        const QString t = node->text(kind);
        if (!t.isEmpty()) {
            heard << t;
        }
    }
    // Nodes with a text interface give their whole content, from offset 0 to the character count,
    // besides the three strings above.
    if (auto* text = node->textInterface()) {
        heard << text->text(0, text->characterCount());
    }
    for (int i = 0; i < node->childCount(); ++i) {
        collectHeard(node->child(i), heard, depth + 1);
    }
}

// Brings rich text and spoken text to one form so that they can be compared. Line breaks become
// spaces before the other tags are removed, or the words around them would run together:
// "<b>A</b><br>B &amp; C" becomes "A B & C". The final simplified() also turns newlines and runs
// of blanks into single spaces.
QString plain(QString text) {
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.replace(QStringLiteral("<br>"), QStringLiteral(" ")).remove(tags);
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text.simplified();
}

// Icons are glyphs of the icon font, in Unicode's private use area.
bool isIconGlyph(const QString& text) {
    // Private use characters beyond U+FFFF are stored as surrogate pairs, so each half is accepted
    // as well. A single ordinary character makes the text a real one, and an empty text counts as
    // a glyph.
    for (const QChar c : text) {
        if (!(c.isSurrogate() || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF))) {
            return false;
        }
    }
    return true;
}

// Walks the visual tree and adds each text a sighted user could read. A hidden or fully
// transparent item ends its branch, since its children are not drawn either.
void collectShownTexts(QQuickItem* item, QQuickItem* root, QStringList& shown) {
    if (!item->isVisible() || item->opacity() == 0) {
        return;
    }
    const QRectF inWindow = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // A field's placeholder is a hint inside a field that has its own name.
    const bool placeholder = item->inherits("QQuickPlaceholderText");
    // The types are tested by class name because Qt keeps these classes in private headers.
    if ((item->inherits("QQuickText") || item->inherits("QQuickTextInput")) && !placeholder) {
        const QString text = plain(item->property("text").toString());
        static const QRegularExpression wordOrNumber(QStringLiteral("[\\p{L}\\p{N}]"));
        // At least one letter or digit is required, so a lone dot or dash between labels needs no
        // spoken counterpart. Only the window's rectangle is tested here: text clipped by the list
        // but still inside the window's bounds counts as shown.
        if (text.contains(wordOrNumber) && !isIconGlyph(text) && inWindow.intersects(QRectF(0, 0, root->width(), root->height()))) {
            shown << text;
        }
    }
    for (QQuickItem* child : item->childItems()) {
        collectShownTexts(child, root, shown);
    }
}

class KeyboardWindow : public WindowFixture {
  protected:
    // Null when nothing in the window has the focus, which is why tabUntil tests it before asking
    // its predicate.
    QQuickItem* focusItem() { return window_->window()->activeFocusItem(); }
    QQuickItem* list() { return item(QStringLiteral("pluginList")); }
    void waitForDevice() {
        // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test
        // carries on.
        ASSERT_TRUE(waitUntil([&] { return window_->transfer().selectedDevice().has_value(); }));
        settle();
    }
    // Tab until `arrived` holds for the focused item; the number of presses,
    // or -1 when `limit` presses never get there.
    int tabUntil(const std::function<bool(QQuickItem*)>& arrived, int limit = 40) {
        // Presses first and looks afterwards, so an item that already has the focus does not count
        // as reached. A result is at least 1, which lets callers check for success with "greater
        // than 0".
        for (int presses = 1; presses <= limit; ++presses) {
            key(Qt::Key_Tab);
            if (focusItem() != nullptr && arrived(focusItem())) {
                return presses;
            }
        }
        return -1;
    }
    bool inList(QQuickItem* i) { return cardOf(i) != nullptr; }
    // Texts shown on screen that no accessible node says.
    QStringList unheardTexts() {
        settle();
        QStringList heard;
        collectHeard(QAccessible::queryAccessibleInterface(window_->window()), heard);
        QStringList shown;
        collectShownTexts(window_->window()->contentItem(), window_->window()->contentItem(), shown);
        // Everything heard becomes one long line, and a shown text passes when it occurs anywhere
        // in it. A label may therefore be spoken as part of a longer name, such as a card's texts
        // after its plug-in name.
        const QString all = plain(heard.join(QLatin1Char('\n')));
        QStringList missing;
        for (const QString& text : shown) {
            if (!all.contains(text)) {
                missing << text;
            }
        }
        return missing;
    }
};

TEST_F(KeyboardWindow, EveryPlugInIsReachedByArrowsAndTheLastIsSelected) {
    ASSERT_EQ(focusItem(), findItem(item(QStringLiteral("searchField")), QStringLiteral("searchField")))
        << "the keyboard starts in the search field";
    const int tabs = tabUntil([&](QQuickItem* i) { return inList(i); });
    ASSERT_GT(tabs, 0) << "Tab reaches the list";
    auto* model = content().filteredCompatible();
    // The lower bound keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GE(model->count(), 27);
    for (int row = 0; row < model->count(); ++row) {
        // Tab has already put the focus on the first row, so n rows take n - 1 presses of Down.
        if (row > 0) {
            key(Qt::Key_Down);
        }
        QQuickItem* card = cardOf(focusItem());
        ASSERT_NE(card, nullptr) << "row " << row;
        EXPECT_EQ(content().highlightedPluginID(), model->idAt(row));
        EXPECT_EQ(focusItem()->objectName(), QStringLiteral("selectBox"));
        // The object name carries the plug-in's name after the prefix: "pluginCard_Serum" gives
        // "Serum". Its id must match the model's row, as the highlighted id did, so focus,
        // highlight and model are shown to agree.
        const QString name = card->objectName().mid(QStringLiteral("pluginCard_").size());
        EXPECT_EQ(QString::fromStdString(idOf(name.toStdString())), model->idAt(row));
        // Spoken by the plug-in's name, with the card's other texts after it.
        auto* heard = QAccessible::queryAccessibleInterface(focusItem());
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->text(QAccessible::Name), name);
        EXPECT_TRUE(heard->state().checkable);
        // The focus can arrive before the list has finished scrolling, hence the wait instead of a
        // direct check.
        ASSERT_TRUE(waitUntil([&] { return onScreenIn(list(), card); })) << "row " << row << " scrolled into view";
    }
    // The loop ended on the last row, so Space must select that plug-in and no other.
    key(Qt::Key_Space);
    EXPECT_EQ(content().selectedCount(), 1);
    EXPECT_EQ(QString::fromStdString(viewModel().selectedPlugins().front().id), model->idAt(model->count() - 1));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(focusItem())->state().checked);

    // Home and End jump; a page moves by several cards.
    key(Qt::Key_Home);
    EXPECT_EQ(content().highlightedRow(), 0);
    key(Qt::Key_PageDown);
    EXPECT_GT(content().highlightedRow(), 1);
    key(Qt::Key_End);
    EXPECT_EQ(content().highlightedRow(), model->count() - 1);
    EXPECT_TRUE(inList(focusItem()));
}

TEST_F(KeyboardWindow, FoldersOpenWithTheArrowsAndTheirRowsAreReachable) {
    ASSERT_GT(tabUntil([&](QQuickItem* i) { return inList(i); }), 0);
    // Down to a plug-in that brings folders along.
    QQuickItem* card = nullptr;
    // Stops at the first card with two or more folders. If 30 rows bring none, the folder count
    // asserted below fails, so the test does not go on with an unsuitable card.
    for (int i = 0; i < 30; ++i) {
        card = cardOf(focusItem());
        if (card != nullptr && card->property("folders").toList().size() >= 2) {
            break;
        }
        key(Qt::Key_Down);
    }
    ASSERT_NE(card, nullptr);
    const int folders = card->property("folders").toList().size();
    ASSERT_GE(folders, 2);
    // The card is drawn anew when its plug-in changes: hold its id, not the item.
    const QString pluginID = card->property("pluginID").toString();
    card = nullptr;
    key(Qt::Key_Right);
    EXPECT_TRUE(content().isExpanded(pluginID));
    key(Qt::Key_Down);
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("includeBox"));
    // Counts in the view model rather than on the card, so a checkbox that merely looks switched
    // does not pass. A plug-in that is no longer listed gives -1, which cannot be mistaken for a
    // count.
    const auto includedCount = [&] {
        for (const auto& p : viewModel().compatiblePlugins()) {
            if (QString::fromStdString(p.id) == pluginID) {
                return std::count_if(p.assetFolders.begin(), p.assetFolders.end(),
                                     [](const auto& f) { return f.isIncluded; });
            }
        }
        return std::ptrdiff_t{-1};
    };
    const auto before = includedCount();
    key(Qt::Key_Space);
    EXPECT_EQ(includedCount(), before - 1) << "Space switches the folder off";
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("includeBox")) << "the focus stays on the folder";
    // The focus is on the first folder, so this many presses go one row past the last. With two
    // folders, the first Down reaches the second folder and the second Down the add button.
    for (int i = 0; i < folders; ++i) {
        key(Qt::Key_Down);
    }
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("addFolderButton"));
    // Left works in two steps: from a row inside the card it returns to the card's checkbox, and
    // only from there does it close the card.
    key(Qt::Key_Left);
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("selectBox"));
    key(Qt::Key_Left);
    EXPECT_FALSE(content().isExpanded(pluginID));
    key(Qt::Key_Return);
    EXPECT_TRUE(content().isExpanded(pluginID)) << "Enter opens too";

    // Tab leaves the list from inside a card, Shift+Tab comes back before it.
    key(Qt::Key_Down);
    ASSERT_TRUE(inList(focusItem()));
    key(Qt::Key_Tab);
    EXPECT_FALSE(inList(focusItem()));
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("incompatibleHeader"));
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the press is sent in that
    // form, followed by its own settle.
    QTest::keyClick(window_->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(inList(focusItem())) << "back into the list, on its current card; focus on "
                                     << focusItem()->objectName().toStdString() << " "
                                     << focusItem()->metaObject()->className();
    QTest::keyClick(window_->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_FALSE(inList(focusItem()));
    EXPECT_TRUE(focusItem()->objectName().startsWith(QStringLiteral("segment_")));
}

// The categories are one Tab stop, the chosen one; Left and Right choose.
TEST_F(KeyboardWindow, CategoriesAreOneStopChosenByTheArrows) {
    ASSERT_GT(tabUntil([](QQuickItem* i) { return i->objectName() == QStringLiteral("segment_All"); }), 0);
    // The first category is the chosen one at the start, and Left must neither wrap round to the
    // last nor leave the group.
    key(Qt::Key_Left);
    EXPECT_EQ(content().filter(), QStringLiteral("All")) << "nothing before the first";
    key(Qt::Key_Right);
    EXPECT_EQ(content().filter(), QStringLiteral("Instruments"));
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("segment_Instruments"));
    key(Qt::Key_Tab);
    EXPECT_TRUE(inList(focusItem())) << "Tab leaves the group; focus on " << focusItem()->objectName().toStdString();
    QTest::keyClick(window_->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("segment_Instruments")) << "back to the chosen one";
}

TEST_F(KeyboardWindow, AfterAFilterTabNeverLandsOnAHiddenCard) {
    // The search field has the focus from the start, so the letters go to the window without a
    // click or Tab before them.
    for (const char c : std::string("Serum")) {
        QTest::keyClick(window_->window(), c);
    }
    settle();
    ASSERT_EQ(content().searchText(), QStringLiteral("Serum"));
    const int listed = content().filteredCompatible()->count();
    ASSERT_GT(listed, 0);
    // Round the whole chain back to the search field.
    QQuickItem* search = focusItem();
    int cardStops = 0;
    // The limit ends the loop even if the chain never leads back to the search field.
    for (int presses = 0; presses < 40; ++presses) {
        key(Qt::Key_Tab);
        QQuickItem* now = focusItem();
        ASSERT_NE(now, nullptr);
        if (now == search) {
            break;
        }
        // EXPECT lets the round continue, so one run names each hidden item that takes the focus.
        EXPECT_TRUE(isShown(now)) << now->objectName().toStdString();
        if (QQuickItem* card = cardOf(now)) {
            ++cardStops;
            EXPECT_TRUE(card->objectName().contains(QStringLiteral("Serum"))) << card->objectName().toStdString();
            EXPECT_TRUE(waitUntil([&] { return onScreenIn(list(), card); }));
        }
    }
    // Holds however many cards match the search: arrows move between cards, Tab does not.
    EXPECT_EQ(cardStops, 1) << "the list is one Tab stop";
    // No card that the filter hid is left in the window, drawn or not.
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* i) {
        if (i->objectName().startsWith(QStringLiteral("pluginCard_"))) {
            EXPECT_TRUE(i->objectName().contains(QStringLiteral("Serum"))) << i->objectName().toStdString();
        }
        for (QQuickItem* c : i->childItems()) {
            visit(c);
        }
    };
    visit(list());
}

TEST_F(KeyboardWindow, TheWholeSendByKeysAloneIsAnnounced) {
    // The send needs a device, so its arrival comes before anything else.
    waitForDevice();
    QStringList announced;
    QObject::connect(content().announcements(), &ScreenReaderAnnouncements::announced,
                     [&](const QString& text) { announced << text; });

    const int toList = tabUntil([&](QQuickItem* i) { return inList(i); });
    ASSERT_GT(toList, 0);
    // However slow the machine, these keys are one burst: the summary waits
    // until it is told the selection rests.
    content().announcements()->setSelectionQuietInterval(24 * 3600 * 1000);
    key(Qt::Key_Space);
    key(Qt::Key_Down);
    key(Qt::Key_Space);
    ASSERT_EQ(content().selectedCount(), 2);
    EXPECT_TRUE(announced.isEmpty());
    // Ends the held-back quiet time, so the one summary for both selections can come out.
    content().announcements()->setSelectionQuietInterval(0);
    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced.size(), 1) << "one summary for a burst of keys";
    EXPECT_TRUE(announced.back().startsWith(QStringLiteral("2 plug-ins selected. Total size with presets: ")))
        << announced.back().toStdString();

    // The device rows are one stop, then the code field.
    auto* pin = findItem(item(QStringLiteral("pinField")), QStringLiteral("pinField"));
    // The focus may sit on the field itself or on an item directly inside it; both count as having
    // arrived.
    const int toPin = tabUntil([&](QQuickItem* i) { return i == pin || i->parentItem() == pin; });
    ASSERT_GT(toPin, 0);
    // The two counts add up to the whole way from the search field, because only arrows and Space
    // were pressed between them.
    EXPECT_LE(toList + toPin, 15) << "Tab presses from the search field to the code field";
    for (const QChar c : QString::fromStdString(device_->code())) {
        QTest::keyClick(window_->window(), c.toLatin1());
    }
    QTest::keyClick(window_->window(), Qt::Key_Return);
    // Waits for the last message rather than the first, since progress such as the connecting text
    // is announced on the way.
    ASSERT_TRUE(waitUntil([&] {
        return !announced.isEmpty() && announced.back().startsWith(QStringLiteral("Sent to Demo iPad!"));
    })) << announced.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(announced.contains(QStringLiteral("Connecting to Demo iPad…")))
        << announced.join(QStringLiteral(" | ")).toStdString();
    // The title and the summary sentence arrive as one message. The number of files depends on the
    // sample library and is left open; the rest is fixed, with "2 plug-ins" matching the selection
    // made above.
    EXPECT_TRUE(announced.back().contains(
        QRegularExpression(QStringLiteral("^Sent to Demo iPad! Transferred 2 plug-ins \\(\\d+ files\\)\\. "
                                          "Open Tessavox on your iPad or iPhone to try them\\.$"))))
        << announced.back().toStdString();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("completedTitle")), QStringLiteral("Sent to Demo iPad!"));
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("sendMoreButton")) << "the focus follows the card";
}

// The focus is never left on a control the card has hidden: a wrong code
// lands on Try Again, which leads back to the code field.
TEST_F(KeyboardWindow, AWrongCodeLeadsByKeysBackToTheCodeField) {
    waitForDevice();
    // Selected through the content object and not by keys, so the focus stays where it was and the
    // Tab count starts from there.
    content().toggleSelection(content().filteredCompatible()->idAt(0));
    auto* pin = findItem(item(QStringLiteral("pinField")), QStringLiteral("pinField"));
    ASSERT_GT(tabUntil([&](QQuickItem* i) { return i == pin; }), 0);
    // Always a wrong code: "0000" is typed unless that is the device's own, in which case it is
    // "1111".
    for (const char c : std::string(device_->code() == "0000" ? "1111" : "0000")) {
        QTest::keyClick(window_->window(), c);
    }
    QTest::keyClick(window_->window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return window_->transfer().transferState().is<TransferState::Failed>(); }));
    settle();
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("tryAgainButton"));
    // Space on Try Again must return the focus to the very item the code was typed into, not
    // merely to some visible control.
    key(Qt::Key_Space);
    EXPECT_EQ(focusItem(), pin);
}

TEST_F(KeyboardWindow, DismissingTheBannerByKeyMovesTheFocusOn) {
    viewModel().setBannerMessage(CompanionBannerMessage{"The archive could not be read.", true});
    settle();
    QQuickItem* dismiss = item(QStringLiteral("dismissBannerButton"));
    // Goes backwards through the chain and looks before each press, at most 40 times. The ASSERT
    // below reports a button that was not reached.
    for (int i = 0; i < 40 && focusItem() != dismiss; ++i) {
        QTest::keyClick(window_->window(), Qt::Key_Backtab, Qt::ShiftModifier);
        settle();
    }
    ASSERT_EQ(focusItem(), dismiss);
    key(Qt::Key_Space);
    EXPECT_FALSE(item(QStringLiteral("banner"))->isVisible());
    // The button with the focus vanishes together with the banner, so the focus has to have moved
    // to something still shown.
    EXPECT_TRUE(focusItem()->isVisible()) << "focus left on " << focusItem()->objectName().toStdString();
}

TEST_F(KeyboardWindow, TheVendorMenuOpensOnTheCurrentChoice) {
    key(Qt::Key_Tab);
    ASSERT_EQ(focusItem()->property("text").toString(), QStringLiteral("All Vendors"));
    key(Qt::Key_Space);
    // The menu takes the focus some time after the key press, so its arrival is waited for, again
    // by Qt's class name.
    ASSERT_TRUE(waitUntil([&] { return focusItem()->inherits("QQuickMenuItem"); }));
    EXPECT_EQ(focusItem()->property("text").toString(), QStringLiteral("All Vendors"));
    key(Qt::Key_Down);
    EXPECT_EQ(focusItem()->property("text").toString(), QStringLiteral("Applied Acoustics Systems (1)"))
        << "Down steps over the separator; on " << focusItem()->metaObject()->className();
    key(Qt::Key_Up);
    EXPECT_EQ(focusItem()->property("text").toString(), QStringLiteral("All Vendors"));
    // Up went back to "All Vendors", so this Down is needed to stand on the first vendor again
    // before Return chooses it.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(content().selectedVendor().isEmpty()) << "the first vendor is chosen";
}

// The empty list is away from the search field: a search that matches
// nothing is said once typing rests, and a match says nothing.
TEST_F(KeyboardWindow, ASearchThatMatchesNothingIsAnnouncedOnce) {
    QStringList announced;
    QObject::connect(content().announcements(), &ScreenReaderAnnouncements::announced,
                     [&](const QString& text) { announced << text; });
    content().announcements()->setSelectionQuietInterval(24 * 3600 * 1000);
    for (const char c : std::string("Serumx")) {
        QTest::keyClick(window_->window(), c);
    }
    // The day-long quiet time is still set here, so settling cannot let the message out, even on a
    // slow machine.
    settle();
    EXPECT_TRUE(announced.isEmpty()) << "nothing while typing";
    content().announcements()->setSelectionQuietInterval(0);
    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
    // The whole list is compared: one message, for the finished word, and none for shorter stages
    // of the typing.
    EXPECT_EQ(announced, QStringList{QStringLiteral("No matches for \"Serumx\"")});
    // Removes the "x", which leaves "Serum", a search with matches.
    key(Qt::Key_Backspace);
    settle();
    EXPECT_EQ(announced.size(), 1) << "a search with matches is not announced";
}

TEST_F(KeyboardWindow, OpeningAndClosingByKeyIsAnnounced) {
    // The device is found before the listener is connected, so its arrival cannot add to the list
    // compared at the end.
    waitForDevice();
    QStringList announced;
    QObject::connect(content().announcements(), &ScreenReaderAnnouncements::announced,
                     [&](const QString& text) { announced << text; });
    ASSERT_GT(tabUntil([&](QQuickItem* i) { return inList(i); }), 0);
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    key(Qt::Key_Tab);
    ASSERT_EQ(focusItem()->objectName(), QStringLiteral("incompatibleHeader"));
    key(Qt::Key_Right);
    // Comparing the whole list also checks the order and that nothing else was said. The first two
    // come from the plug-in card, the third from the incompatible header.
    EXPECT_EQ(announced, (QStringList{QStringLiteral("Expanded"), QStringLiteral("Collapsed"), QStringLiteral("Expanded")}));
}

// Every accessibility event the window sends while it lives: the
// announcements are the ones a screen reader speaks by themselves.
class AccessibilityEvents {
  public:
    // Qt takes a plain function as handler, so the object is reached through a static pointer, set
    // before the handler is installed. The former active state is read in the initialiser, ahead
    // of setActive(true), or it would be lost. Only one such object may live at a time, because a
    // second would take over the pointer.
    AccessibilityEvents() : wasActive_(QAccessible::isActive()) {
        current_ = this;
        previous_ = QAccessible::installUpdateHandler(&AccessibilityEvents::record);
        QAccessible::setActive(true);
    }
    // The handler is taken out before the pointer is cleared, and the former handler and active
    // state are put back for the tests that follow.
    ~AccessibilityEvents() {
        QAccessible::installUpdateHandler(previous_);
        QAccessible::setActive(wasActive_);
        current_ = nullptr;
    }
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    // (sender, message) of each announcement event.
    std::vector<std::pair<QObject*, QString>> announcements;

  private:
    static void record(QAccessibleEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        // The announcement type exists from Qt 6.8 on, hence the version check around this block.
        // Events are not passed on to the previous handler while this object lives.
        if (current_ != nullptr && event->type() == QAccessible::Announcement) {
            // The type check above makes the cast valid. The message is copied because the event
            // need not outlast the call.
            current_->announcements.emplace_back(event->object(),
                                                 static_cast<QAccessibleAnnouncementEvent*>(event)->message());
        }
#else
        // With an older Qt nothing is ever recorded, so the list stays empty.
        Q_UNUSED(event);
#endif
    }
    static inline AccessibilityEvents* current_ = nullptr;
    QAccessible::UpdateHandler previous_ = nullptr;
    bool wasActive_ = false;
};

// Where Qt has an announcement event, an outcome leaves as one, sent by the
// window, and the notification item stays out of the way; where it has not,
// the notification item appears named by the outcome.
TEST_F(KeyboardWindow, OutcomesLeaveTheWayThisQtSpeaks) {
    QQuickItem* announcer = item(QStringLiteral("announcer"));
    ASSERT_NE(announcer, nullptr);
    // Has to exist before the banner is set, or the announcement could go out unrecorded.
    AccessibilityEvents events;
    const QString outcome = QStringLiteral("Could not open it.");
    viewModel().setBannerMessage(CompanionBannerMessage{outcome.toStdString(), true});
    // Chosen at compile time, but outside a template both branches must still compile with the Qt
    // in use.
    if constexpr (kAnnouncesThroughNotificationItem) {
        ASSERT_TRUE(waitUntil([&] { return announcer->isVisible(); }));
        auto* node = QAccessible::queryAccessibleInterface(announcer);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Notification);
        EXPECT_EQ(node->text(QAccessible::Name), outcome);
        EXPECT_TRUE(events.announcements.empty());
    } else {
        ASSERT_TRUE(waitUntil([&] { return !events.announcements.empty(); }));
        // The wait ends at the first event; settling gives a second one time to arrive, so the
        // count of one means something.
        settle();
        ASSERT_EQ(events.announcements.size(), 1U) << "one event per outcome";
        EXPECT_EQ(events.announcements.front().first, window_->window());
        EXPECT_EQ(events.announcements.front().second, outcome);
        EXPECT_FALSE(announcer->isVisible()) << "no notification besides the announcement";
    }
}

TEST_F(KeyboardWindow, F10OpensTheFileMenuOnItsFirstItem) {
    // Remembered so that Escape can be checked to return the focus to this same item.
    QQuickItem* search = focusItem();
    key(Qt::Key_F10);
    ASSERT_NE(focusItem(), nullptr);
    EXPECT_EQ(focusItem()->property("text").toString(), QStringLiteral("Open Installer…"));
    key(Qt::Key_Down);
    EXPECT_EQ(focusItem()->property("text").toString(), QStringLiteral("Quit"));
    key(Qt::Key_Up);
    key(Qt::Key_Escape);
    EXPECT_EQ(focusItem(), search) << "Escape gives the focus back";
}

// The incompatible list: its header is the stop, Right opens it, the arrows
// walk its rows, and Tab from a row goes on to the devices.
TEST_F(KeyboardWindow, IncompatibleRowsAreWalkedAndTabGoesOn) {
    waitForDevice();
    ASSERT_GT(tabUntil([](QQuickItem* i) { return i->objectName() == QStringLiteral("incompatibleHeader"); }), 0);
    key(Qt::Key_Right);
    ASSERT_TRUE(content().showIncompatible());
    // From the header, the first Down reaches the first row and the second Down the row after it.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // The row's spoken name joins the plug-in and the reason with a full stop and a blank, which
    // is the only part checked here.
    const QString spoken = QAccessible::queryAccessibleInterface(focusItem())->text(QAccessible::Name);
    EXPECT_TRUE(spoken.contains(QStringLiteral(". "))) << "name and reason: " << spoken.toStdString();
    key(Qt::Key_Tab);
    EXPECT_TRUE(focusItem()->objectName().startsWith(QStringLiteral("deviceRow_")))
        << "focus on " << focusItem()->objectName().toStdString();
    QTest::keyClick(window_->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    // Coming back lands on the header and not on the row that was left, since the header is the
    // list's only Tab stop.
    EXPECT_EQ(focusItem()->objectName(), QStringLiteral("incompatibleHeader"));
}

TEST_F(KeyboardWindow, EveryShownTextIsHeard) {
    waitForDevice();
    // A selected and opened card together with the opened incompatible list puts many kinds of
    // text on screen at once. Each later step adds one more state and collects again; comparing
    // with an empty list makes a failure print the unheard texts.
    const QString first = content().filteredCompatible()->idAt(0);
    content().toggleSelection(first);
    content().toggleExpanded(first);
    content().setShowIncompatible(true);
    EXPECT_EQ(unheardTexts(), QStringList()) << "the picker, a device and the code";

    viewModel().setBannerMessage(CompanionBannerMessage{"Saved Serum.tessavox — open or AirDrop it.", false});
    EXPECT_EQ(unheardTexts(), QStringList()) << "a banner";

    content().setPinInput(QString::fromStdString(device_->code()));
    content().triggerDirectSend();
    ASSERT_TRUE(waitUntil([&] { return window_->transfer().transferState().is<TransferState::Completed>(); }));
    EXPECT_EQ(unheardTexts(), QStringList()) << "a completed send";
    // Leaves the completed card before the next send is tried with a wrong code.
    content().sendMore();

    content().setPinInput(QString::fromStdString(device_->code() == "0000" ? "1111" : "0000"));
    content().triggerDirectSend();
    ASSERT_TRUE(waitUntil([&] { return window_->transfer().transferState().is<TransferState::Failed>(); }));
    EXPECT_EQ(unheardTexts(), QStringList()) << "a wrong code";

    // Sets the hover state directly, so the overlay's text can be checked without any drag events.
    content().setDropTargeted(true);
    EXPECT_EQ(unheardTexts(), QStringList()) << "a file dragged over the window";
}

}  // namespace
}  // namespace tessavox::ui::testing
