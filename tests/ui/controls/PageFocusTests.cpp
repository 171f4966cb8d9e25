#include "RuvaviRA/ui/controls/PageFocus.h"

#include <map>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/KeyboardMode.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"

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
    // A stand-in between the middle one and the last, hidden until a press shows it in the pressed one's place.
    auto* standIn = new QuietButton(QStringLiteral("Stand-in"), false, {}, page);
    standIn->setObjectName(QStringLiteral("standIn"));
    standIn->setFocusPolicy(Qt::StrongFocus);
    static_cast<QHBoxLayout*>(page->layout())->insertWidget(2, standIn);
    QWidget::setTabOrder(button("middle"), standIn);
    QWidget::setTabOrder(standIn, button("last"));

    enum class Goes { hidden, disabled, replaced };
    struct Case {
        const char* name;
        const char* pressed;
        Goes goes;
        bool byKeyboard; // Tab to it and Space, else a click
        const char* expected;
    };
    const Case cases[] = {
        {"a middle one hidden by a click", "middle", Goes::hidden, false, "last"},
        {"the last one hidden by a click: the one before it", "last", Goes::hidden, false, "middle"},
        {"a middle one disabled by a click", "middle", Goes::disabled, false, "last"},
        {"the last one disabled by a click", "last", Goes::disabled, false, "middle"},
        {"a middle one hidden by the keyboard", "middle", Goes::hidden, true, "last"},
        {"the last one hidden by the keyboard", "last", Goes::hidden, true, "middle"},
        {"what shows in its place once it went, by a click", "middle", Goes::replaced, false, "standIn"},
        {"what shows in its place once it went, by the keyboard", "middle", Goes::replaced, true, "standIn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* each : page->findChildren<QAbstractButton*>()) {
            each->setVisible(each != standIn);
            each->setEnabled(true);
        }
        QAbstractButton* pressed = button(c.pressed);
        const auto connection = QObject::connect(pressed, &QAbstractButton::clicked, pressed, [&] {
            if (c.goes == Goes::disabled)
                pressed->setEnabled(false);
            else
                pressed->hide();
            if (c.goes == Goes::replaced)
                standIn->show();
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
        // The focus waits on the page while the events of the change run.
        EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
        QApplication::processEvents();
        EXPECT_EQ(focused().toStdString(), c.expected);
        EXPECT_EQ(KeyboardMode::isOn(), c.byKeyboard);
        EXPECT_EQ(anyRing(), c.byKeyboard) << "a ring only where the keyboard was in use";
    }
}

TEST_F(PageFocusTest, APageWithNothingLeftToFocusKeepsTheFocusUntilAControlShows)
{
    button("first")->hide();
    button("middle")->hide();
    QTest::mouseClick(button("last"), Qt::LeftButton);
    button("last")->hide();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), page) << "never the sidebar";
    button("middle")->show();
    QApplication::processEvents();
    EXPECT_EQ(focused(), "middle");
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

// A page that scrolls, as the section pages do: rows of buttons, each row a group whose buttons stand in for
// each other, the last row far below the fold.
class ScrollingPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* outer = new QHBoxLayout(&window);
        auto* stack = new QStackedWidget(&window);
        outer->addWidget(stack);
        page = new ScrollArea(stack);
        page->setWidgetResizable(true);
        stack->addWidget(page);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        for (const auto& row : {QStringList{"a1", "a2", "a3"}, QStringList{"b1"}, QStringList{"c1", "c2"}}) {
            if (row.front() == "c1")
                column->addSpacing(2000);
            auto* group = new QWidget(content);
            PageFocus::setGroup(*group);
            auto* line = new QHBoxLayout(group);
            for (const QString& name : row) {
                auto* button = new QuietButton(name, false, {}, group);
                button->setObjectName(name);
                button->setFocusPolicy(Qt::StrongFocus);
                line->addWidget(button);
                buttons[name] = button;
            }
            column->addWidget(group);
        }
        page->setWidget(content);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    static QString name(const QWidget* widget) { return widget ? widget->objectName() : QStringLiteral("<none>"); }

    QWidget window;
    ScrollArea* page = nullptr;
    std::map<QString, QAbstractButton*> buttons;
};

TEST_F(ScrollingPageTest, WhatTookItsPlaceInItsRowComesFirstThenTheNextInViewThenTheOneBefore)
{
    struct Case {
        const char* name;
        const char* gone;
        QStringList hidden; // besides the one that goes
        const char* expected;
    };
    const Case cases[] = {
        {"the next of its row", "a2", {}, "a3"},
        {"the last of its row: the one before it there, not the next row's", "a3", {}, "a2"},
        {"alone in its row: the page's next in view", "a3", {"a1", "a2"}, "b1"},
        {"the page's next below the fold: the one before in view", "b1", {}, "a3"},
        {"nothing else in view: the next out of view", "b1", {"a1", "a2", "a3"}, "c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [key, button] : buttons)
            button->setVisible(!c.hidden.contains(key));
        QApplication::processEvents();
        EXPECT_EQ(name(PageFocus::successor(buttons.at(c.gone))).toStdString(), c.expected);
    }
}

TEST_F(ScrollingPageTest, OnlyTheKeyboardScrollsThePageToTheFocus)
{
    QScrollBar* scroll = page->verticalScrollBar();
    // Qt hands the focus of a control disabled under the pointer to the next in the chain, below the fold.
    QAbstractButton* alone = buttons.at("b1");
    QObject::connect(alone, &QAbstractButton::clicked, alone, [alone] { alone->setEnabled(false); });
    QTest::mouseClick(alone, Qt::LeftButton);
    EXPECT_EQ(name(QApplication::focusWidget()).toStdString(), "a3");
    EXPECT_EQ(scroll->value(), 0);
    // Tab goes there and shows it.
    alone->setEnabled(true);
    alone->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(alone, Qt::Key_Tab);
    EXPECT_EQ(name(QApplication::focusWidget()).toStdString(), "c1");
    EXPECT_GT(scroll->value(), 0);
    EXPECT_TRUE(PageFocus::isInView(buttons.at("c1")));
}

} // namespace
} // namespace virodo
