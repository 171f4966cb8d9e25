#include "RuvaviRA/ui/controls/PageFocus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/KeyboardMode.h"

namespace virodo {
namespace {

// A window as the main one is made: a sidebar's button, then a stack whose page holds three buttons in a row,
// the stack made before the sidebar so that the chain past the page's last control leads to the sidebar.
class PageFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* row = new QHBoxLayout(&window);
        stack = new QStackedWidget(&window);
        page = new QWidget(stack);
        auto* buttons = new QHBoxLayout(page);
        for (const char* name : {"first", "middle", "last"}) {
            auto* button = new QuietButton(QString::fromLatin1(name), false, {}, page);
            button->setObjectName(QString::fromLatin1(name));
            button->setFocusPolicy(Qt::StrongFocus);
            buttons->addWidget(button);
        }
        stack->addWidget(page);
        sidebar = new QuietButton(QStringLiteral("Sidebar"), false, {}, &window);
        sidebar->setObjectName(QStringLiteral("sidebar"));
        sidebar->setFocusPolicy(Qt::TabFocus);
        row->addWidget(sidebar);
        row->addWidget(stack);
        QWidget::setTabOrder(sidebar, button("first"));
        window.resize(600, 100);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QAbstractButton* button(const char* name) const { return page->findChild<QAbstractButton*>(name); }

    static QString focused()
    {
        const QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QStringLiteral("<none>");
    }

    // Whether any painted control of the window draws its ring.
    bool anyRing() const
    {
        for (const auto* ring : window.findChildren<FocusRing*>())
            if (ring->isShown())
                return true;
        return false;
    }

    QWidget window;
    QStackedWidget* stack = nullptr;
    QWidget* page = nullptr;
    QAbstractButton* sidebar = nullptr;
};

TEST_F(PageFocusTest, AControlThatGoesHandsTheFocusToTheNextOfItsPageAndKeepsTheModeOfTheLastInput)
{
    struct Case {
        const char* name;
        const char* pressed;
        bool disables;   // else it hides
        bool byKeyboard; // Tab to it and Space, else a click
        const char* expected;
    };
    const Case cases[] = {
        {"a middle one hidden by a click", "middle", false, false, "last"},
        {"the last one hidden by a click: the one before it", "last", false, false, "middle"},
        {"a middle one disabled by a click", "middle", true, false, "last"},
        {"the last one disabled by a click", "last", true, false, "middle"},
        {"a middle one hidden by the keyboard", "middle", false, true, "last"},
        {"the last one hidden by the keyboard", "last", false, true, "middle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* each : page->findChildren<QAbstractButton*>()) {
            each->show();
            each->setEnabled(true);
        }
        QAbstractButton* pressed = button(c.pressed);
        const auto connection = QObject::connect(pressed, &QAbstractButton::clicked, pressed, [&] {
            if (c.disables)
                pressed->setEnabled(false);
            else
                pressed->hide();
        });
        if (c.byKeyboard) {
            sidebar->setFocus(Qt::OtherFocusReason);
            for (int press = 0; press < 5 && QApplication::focusWidget() != pressed; ++press)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), pressed);
            ASSERT_TRUE(KeyboardMode::isOn());
            QTest::keyClick(pressed, Qt::Key_Space);
        } else {
            QTest::mouseClick(pressed, Qt::LeftButton);
        }
        QObject::disconnect(connection);
        EXPECT_EQ(focused().toStdString(), c.expected);
        EXPECT_EQ(KeyboardMode::isOn(), c.byKeyboard);
        EXPECT_EQ(anyRing(), c.byKeyboard) << "a ring only where the keyboard was in use";
    }
}

TEST_F(PageFocusTest, TheRingShowsAfterAKeyAndGoesWithAPointersPress)
{
    button("first")->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(button("first"), Qt::LeftButton);
    EXPECT_FALSE(anyRing()) << "a click shows no ring";
    QTest::keyClick(button("first"), Qt::Key_Tab);
    EXPECT_EQ(focused(), "middle");
    EXPECT_TRUE(FocusRing::of(button("middle"))->isShown());
    // A press anywhere, even on what takes no focus, ends the keyboard's turn; the focus stays.
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(focused(), "middle");
    EXPECT_FALSE(anyRing());
    // The program moving the focus, even naming it Tab as Qt does, keeps the mode.
    button("last")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(anyRing());
    // A modifier alone is no use of the keyboard; any other key is.
    QTest::keyClick(button("last"), Qt::Key_Shift);
    EXPECT_FALSE(anyRing());
    QTest::keyClick(button("last"), Qt::Key_A);
    EXPECT_TRUE(FocusRing::of(button("last"))->isShown());
}

TEST_F(PageFocusTest, APageLeftWholeIsLeftToQtAndTheSuccessorFollowsTheReadingOrder)
{
    // The page hidden with the stack: nothing on it is left to take the focus.
    QTest::mouseClick(button("middle"), Qt::LeftButton);
    ASSERT_EQ(focused(), "middle");
    stack->hide();
    EXPECT_NE(focused(), "first");
    EXPECT_NE(focused(), "last");
    stack->show();
    // The page's successor is read from the chain, in reading order.
    EXPECT_EQ(PageFocus::successor(button("first")), button("middle"));
    EXPECT_EQ(PageFocus::successor(button("last")), button("middle"));
    button("middle")->hide();
    EXPECT_EQ(PageFocus::successor(button("first")), button("last"));
}

} // namespace
} // namespace virodo
