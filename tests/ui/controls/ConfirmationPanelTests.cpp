/*
 * Tests the confirmation panel over a window holding a page and a focused button. The fixture
 * opens the panel on the page and keeps a QPointer to it, which turns null once it is deleted, and
 * a spy on its confirmed signal. The tests check that it covers the whole window and stays
 * centred, which keys confirm or cancel, the default-button look after a mouse click, the danger
 * colour on destructive actions only, that clicks do not reach the page, and that it closes
 * unanswered with its owner.
 */
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/visual/Theme.h"
#include "ui/controls/DangerPixels.h"

namespace virodo {
namespace {

// A window with a page and a button of its own under the question, the page's button holding focus.
class ConfirmationPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout stretches the page over the window, and `underneath` covers the whole page,
        // so a click anywhere outside the panel would land on it.
        window.resize(800, 600);
        auto* column = new QVBoxLayout(&window);
        page = new QWidget(&window);
        underneath = new QPushButton(QStringLiteral("Underneath"), page);
        underneath->setGeometry(0, 0, 800, 600);
        column->addWidget(page);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // The window must be shown and active before focus and key clicks reach it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Focus starts here, so each test can check that it comes back after the panel closes.
        underneath->setFocus();
    }

    ConfirmationPanel* ask(const QString& title = QStringLiteral("Uninstall Echo?"))
    {
        // The last flag of the question says the action destroys; here it does, so the action is
        // drawn in the danger colour.
        panel = ConfirmationPanel::open(*page, "question", {title, "Files go to the Trash.", "Move to Trash", true},
                                        "moveToTrashButton");
        // A new spy for each panel, so it counts only the confirmations of the panel just opened.
        confirmations = std::make_unique<QSignalSpy>(panel.data(), &ConfirmationPanel::confirmed);
        return panel;
    }

    QWidget window;
    QWidget* page = nullptr;
    QPushButton* underneath = nullptr;
    QPointer<ConfirmationPanel> panel;
    std::unique_ptr<QSignalSpy> confirmations;
};

TEST_F(ConfirmationPanelTest, StandsOverTheWholeWindowWithTheQuestionInFullAndCancelFocused)
{
    const QString title = QStringLiteral("Uninstall Quillmoor Tidepool Convolution Reverb Deluxe Edition?");
    ask(title);
    // Opened on the page, but parented to the window so it can cover all of it.
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->geometry(), window.rect());
    EXPECT_TRUE(panel->rect().contains(panel->panelRect()));
    // Centred horizontally, even with a title long enough to wrap.
    EXPECT_EQ(panel->panelRect().center().x(), window.rect().center().x());

    auto* titleLabel = panel->findChild<QLabel*>("confirmationTitle");
    ASSERT_NE(titleLabel, nullptr);
    EXPECT_EQ(panel->title(), title);
    EXPECT_EQ(titleLabel->textFormat(), Qt::PlainText);
    // Wrapped rather than cut: the label is as tall as its whole text needs at its width.
    EXPECT_TRUE(titleLabel->wordWrap());
    // heightForWidth gives the height the whole wrapped text needs at the label's width; a shorter
    // label would cut lines off.
    EXPECT_GE(titleLabel->height(), titleLabel->heightForWidth(titleLabel->width()));
    EXPECT_GT(titleLabel->height(), QFontMetrics(titleLabel->font()).height()) << "so long a title takes two lines";
    EXPECT_EQ(panel->message(), "Files go to the Trash.");

    auto* action = qobject_cast<QuietButton*>(panel->actionButton());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->objectName(), "moveToTrashButton");
    EXPECT_EQ(action->text(), "Move to Trash");
    EXPECT_EQ(action->tint(), Theme::danger());
    EXPECT_EQ(panel->cancelButton()->objectName(), "cancelButton");
    // Cancel takes the focus, so a stray Return cannot confirm.
    EXPECT_EQ(QApplication::focusWidget(), panel->cancelButton());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name), title);

    // The window grows: the question still covers it, centred.
    window.resize(1000, 700);
    // Lets the resize reach the panel before its geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(panel->geometry(), window.rect());
    EXPECT_EQ(panel->panelRect().center().x(), window.rect().center().x());
}

TEST_F(ConfirmationPanelTest, KeysCancelByDefaultAndConfirmOnlyOnTheActionTabbedTo)
{
    struct Case {
        const char* name;
        std::vector<int> keys;
        bool confirmed;
    };
    // Only a single Tab or Backtab to the action followed by Return or Space confirms; a second
    // Tab goes back to Cancel, since focus cycles between the two buttons.
    const Case cases[] = {
        {"Return", {Qt::Key_Return}, false},
        {"Enter", {Qt::Key_Enter}, false},
        {"Escape", {Qt::Key_Escape}, false},
        {"Space", {Qt::Key_Space}, false},
        {"Tab, Return", {Qt::Key_Tab, Qt::Key_Return}, true},
        {"Tab, Space", {Qt::Key_Tab, Qt::Key_Space}, true},
        {"Tab, Escape", {Qt::Key_Tab, Qt::Key_Escape}, false},
        {"Tab, Tab, Return", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, false},
        {"Backtab, Return", {Qt::Key_Backtab, Qt::Key_Return}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a fresh panel; the one before has closed.
        ask();
        for (const int key : c.keys) {
            ASSERT_TRUE(panel);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused == panel->cancelButton() || focused == panel->actionButton())
                << "focus never leaves the two buttons";
            // The key goes to whichever button holds focus, as a user's key would.
            QTest::keyClick(focused, Qt::Key(key));
        }
        // Every sequence ends by closing the panel, confirmed or not.
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
        EXPECT_EQ(confirmations->count(), c.confirmed ? 1 : 0);
        EXPECT_EQ(QApplication::focusWidget(), underneath) << "focus goes back where it was";
    }
}

TEST_F(ConfirmationPanelTest, OpenedByAClickCancelIsDrawnAsTheDefaultWhileReturnChoosesIt)
{
    // Asked by a click on the page's button, as the pages do, after the keyboard had been in use.
    QTest::keyClick(underneath, Qt::Key_A);
    // The panel opens from inside the click handler, as a page opens it.
    QObject::connect(underneath, &QAbstractButton::clicked, page, [this] { ask(); });
    QTest::mouseClick(underneath, Qt::LeftButton);
    ASSERT_TRUE(panel);
    auto* cancel = qobject_cast<QuietButton*>(panel->cancelButton());
    auto* action = qobject_cast<QuietButton*>(panel->actionButton());
    ASSERT_TRUE(cancel && action);
    EXPECT_EQ(QApplication::focusWidget(), cancel);
    EXPECT_FALSE(FocusRing::isKeyboardInUse());
    EXPECT_FALSE(FocusRing::of(cancel)->isShown()) << "the default look is not the keyboard's ring";
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(action->isDefault());
    QApplication::processEvents();
    // Drawn apart from a plain quiet button: a brighter rim, in white rather than the ring's gold.
    const auto shot = [&] { return window.grab(QRect(cancel->mapTo(&window, QPoint()), cancel->size())).toImage(); };
    const QImage asDefault = shot();
    cancel->setDefault(false);
    const QImage plain = shot();
    cancel->setDefault(true);
    // The middle of the top row, where the rim is drawn.
    const QPoint rim(asDefault.width() / 2, 0);
    // The default rim must be over 40 grey levels brighter than the plain button's.
    EXPECT_GT(qGray(asDefault.pixel(rim)), qGray(plain.pixel(rim)) + 40);
    // Red and blue within 20 of each other: near white, not gold.
    EXPECT_LT(std::abs(qRed(asDefault.pixel(rim)) - qBlue(asDefault.pixel(rim))), 20) << "no gold";

    // The default look goes where Return goes, and stays as long as the panel.
    QTest::keyClick(cancel, Qt::Key_Tab);
    EXPECT_FALSE(cancel->isDefault()) << "the action tabbed to takes Return";
    QTest::keyClick(action, Qt::Key_Backtab);
    EXPECT_TRUE(cancel->isDefault());
    // (10, 10) lies on the panel's cover but outside its centred box.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(cancel->isDefault()) << "a click beside the panel changes nothing";
    // Return on Cancel closes the panel without confirming.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 0);
}

TEST_F(ConfirmationPanelTest, OnlyAnActionThatDestroysIsInTheDangerColour)
{
    for (const bool destroys : {true, false}) {
        SCOPED_TRACE(destroys ? "Move to Trash" : "Sign Out");
        // Opened directly rather than through ask(), so no spy is made; only the colour is checked
        // here.
        panel =
            ConfirmationPanel::open(*page, "question", {"Sure?", {}, destroys ? "Move to Trash" : "Sign Out", destroys},
                                    "actionButton");
        EXPECT_EQ(qobject_cast<QuietButton*>(panel->actionButton())->tint(),
                  destroys ? Theme::danger() : Theme::text());
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        const QRect button(panel->actionButton()->mapTo(&window, QPoint()), panel->actionButton()->size());
        // More than 20 pixels near the danger colour for a destructive action, none otherwise.
        if (destroys)
            EXPECT_GT(testing::dangerPixels(shot, button), 20);
        else
            EXPECT_EQ(testing::dangerPixels(shot, button), 0);
        // Closes this panel before the next pass opens another.
        panel->cancel();
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    }
}

TEST_F(ConfirmationPanelTest, NothingUnderneathTakesAClickWhileItStands)
{
    ask();
    QSignalSpy clicks(underneath, &QAbstractButton::clicked);
    // A click on the cover outside the box, where `underneath` lies below.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(panel && panel->isVisible()) << "a click beside the panel closes nothing";

    // A click on the action confirms once and closes the panel.
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 1);
}

TEST_F(ConfirmationPanelTest, GoesWithItsOwnerUnanswered)
{
    ask();
    // Hiding the page closes the panel without an answer.
    page->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 0);

    page->show();
    ask();
    // Deleting the page closes the panel without an answer too.
    delete page;
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 0);
}

TEST_F(ConfirmationPanelTest, DimsTheWindowAndDrawsTheActionInTheDangerColour)
{
    ask();
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    // The same window without the panel, shown again straight after, to compare against.
    const QImage bare = [&] {
        panel->hide();
        QImage image = window.grab().toImage();
        panel->show();
        return image;
    }();
    const QPoint corner(4, 4);
    // The window behind the question is more than 40 grey levels darker than bare.
    EXPECT_LT(qGray(shot.pixel(corner)), qGray(bare.pixel(corner)) - 40) << "the window under the question is dimmed";

    // Only the action's lettering comes near the danger colour.
    const auto reddish = [&](QWidget* button) {
        return testing::dangerPixels(shot, QRect(button->mapTo(&window, QPoint()), button->size()));
    };
    EXPECT_GT(reddish(panel->actionButton()), 20);
    // Cancel's lettering has no pixel near the danger colour.
    EXPECT_EQ(reddish(panel->cancelButton()), 0);
}

} // namespace
} // namespace virodo
