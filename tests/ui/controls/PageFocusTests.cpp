#include "RuvaviRA/ui/controls/PageFocus.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/KeyboardMode.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"

namespace virodo {
namespace {

// Deletes a widget ahead of the events already waiting, as a view that rebuilds at once does while the focus
// of a control that went waits for them.
class DeleterAhead : public QObject {
public:
    DeleterAhead(QWidget* target, QObject* parent) : QObject(parent), m_target(target)
    {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        delete m_target;
        return true;
    }

private:
    QPointer<QWidget> m_target;
};

// A widget of the window's layout that deletes its target when the layout next resizes it, as a view that
// rebuilds in a resize handler does.
class DeletesOnResize : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {m_width, 10}; }
    // Makes the window's layout resize it when its pending layouts run, and delete `target` then.
    void arm(QWidget* target)
    {
        m_target = target;
        m_width += 10;
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent*) override { delete m_target; }

private:
    QPointer<QWidget> m_target;
    int m_width = 10;
};

class PageFocusTest;

// A row of a table: what is done to the window, and the control that holds its focus then.
struct Act {
    const char* name;
    std::function<void(PageFocusTest&)> act;
    const char* expected;
};

// A window as the main one is made: a sidebar's button, then a stack whose page scrolls and holds rows of
// buttons, each row a group whose buttons stand in for each other: y1; z1; a1, a2 (in a cell of its own), a
// stand-in shown only where a case shows it, a3; then a gap of a case's height; then b1, b2. Past the page's
// last control Qt's chain leads back to the sidebar.
class PageFocusTest : public ::testing::Test {
public:
    void SetUp() override
    {
        auto* outer = new QHBoxLayout(&window);
        sidebar = addButton("sidebar", &window);
        outer->addWidget(sidebar);
        stack = new QStackedWidget(&window);
        outer->addWidget(stack);
        page = new ScrollArea(stack);
        page->setObjectName(QStringLiteral("page"));
        page->setFocusPolicy(Qt::NoFocus);
        page->setWidgetResizable(true);
        stack->addWidget(page);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        addRow(column, {"y1"});
        addRow(column, {"z1"});
        rowA = addRow(column, {"a1"});
        cell = new QWidget(rowA);
        PageFocus::setGroup(*cell);
        (new QHBoxLayout(cell))->addWidget(addButton("a2", cell));
        rowA->layout()->addWidget(cell);
        rowA->layout()->addWidget(addButton("standIn", rowA));
        rowA->layout()->addWidget(addButton("a3", rowA));
        gap = new QWidget(content);
        column->addWidget(gap);
        rowB = addRow(column, {"b1", "b2"});
        column->addStretch();
        page->setWidget(content);
        auto* otherPage = new QWidget(stack);
        otherPage->setObjectName(QStringLiteral("otherPage"));
        (new QVBoxLayout(otherPage))->addWidget(addButton("elsewhere", otherPage));
        stack->addWidget(otherPage);
        deleter = new DeletesOnResize(&window);
        outer->addWidget(deleter);
        // Over the page's foot, as a banner stands over it; shown where a case shows it.
        band = new QWidget(&window);
        band->setObjectName(QStringLiteral("band"));
        band->hide();
        elsewhere.setObjectName(QStringLiteral("otherWindowsField"));
        elsewhere.move(600, 0);
        elsewhere.show();
        window.resize(500, 320);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QAbstractButton* addButton(const char* name, QWidget* parent)
    {
        auto* button = new QuietButton(QString::fromLatin1(name), false, {}, parent);
        button->setObjectName(QString::fromLatin1(name));
        button->setFocusPolicy(Qt::StrongFocus);
        buttons[name] = button;
        return button;
    }

    QWidget* addRow(QVBoxLayout* column, std::initializer_list<const char*> names)
    {
        auto* row = new QWidget(column->parentWidget());
        PageFocus::setGroup(*row);
        auto* line = new QHBoxLayout(row);
        for (const char* name : names)
            line->addWidget(addButton(name, row));
        column->addWidget(row);
        return row;
    }

    QAbstractButton* button(const std::string& name) const { return buttons.at(name); }
    QWidget* rowOf(const QWidget* control) const { return rowA->isAncestorOf(control) ? rowA : rowB; }

    // Every row and button shown and enabled but the stand-in, a2 in its cell again if a case deleted it or
    // moved it away, the gap `gapHeight` high, the page shown and at its top.
    void reset(int gapHeight)
    {
        stack->show();
        stack->setCurrentIndex(0);
        if (cell && !rowA->isAncestorOf(cell))
            delete cell;
        if (!cell) {
            cell = new QWidget(rowA);
            PageFocus::setGroup(*cell);
            (new QHBoxLayout(cell))->addWidget(addButton("a2", cell));
            static_cast<QHBoxLayout*>(rowA->layout())->insertWidget(1, cell);
            QWidget::setTabOrder(button("a1"), button("a2"));
        }
        for (QWidget* row : {rowA, rowB}) {
            row->show();
            row->setEnabled(true);
        }
        for (auto& [name, each] : buttons) {
            each->setVisible(name != "standIn");
            each->setEnabled(true);
        }
        gap->setFixedHeight(gapHeight);
        gap->show();
        band->hide();
        // A layout's change asks for the next round of its holders' layouts: none is left pending.
        for (int round = 0; round < 4; ++round)
            QApplication::processEvents();
        page->verticalScrollBar()->setValue(0);
    }

    static QString name(const QWidget* widget) { return widget ? widget->objectName() : QStringLiteral("<none>"); }

    // Whether any painted control of the window draws its ring.
    bool anyRing() const
    {
        for (const auto* ring : window.findChildren<FocusRing*>())
            if (ring->isShown())
                return true;
        return false;
    }

    // Tabs from the sidebar until `control` has the focus.
    void tabTo(QWidget* control)
    {
        sidebar->setFocus(Qt::OtherFocusReason);
        for (int press = 0; press < 12 && QApplication::focusWidget() != control; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control);
        ASSERT_TRUE(KeyboardMode::isOn());
    }

    // Brings `which` to the front, as a click on it would.
    static void activate(QWidget& which)
    {
        which.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&which));
    }

    // Each case from where `start` puts the focus, with the window active and again with the other one active.
    void inEitherWindow(std::initializer_list<Act> cases, const std::function<void()>& start);

    QLineEdit elsewhere; // the other window
    QWidget window;
    QAbstractButton* sidebar = nullptr;
    QStackedWidget* stack = nullptr;
    ScrollArea* page = nullptr;
    QWidget* rowA = nullptr;
    QWidget* rowB = nullptr;
    QPointer<QWidget> cell; // a2's own holder, between it and its row
    QWidget* gap = nullptr;
    QWidget* band = nullptr;
    DeletesOnResize* deleter = nullptr;
    std::map<std::string, QPointer<QAbstractButton>> buttons;
};

// The ways a focused control goes, each done by the control's own press or by the program.
enum class Way {
    hidden,
    disabled,
    rowHidden,
    rowDisabled,
    replaced,      // hidden, and the stand-in shown in its place
    holderDeleted, // hidden, and its cell deleted while the focus waits
    rowAndGapHidden,
    hiddenFocusGiven,     // hidden by a press that gives the focus to b2 itself
    hiddenAndShown,       // and back in the same pass, as a view rebuilt in place
    movedOffThePage,      // hidden, and back in the same pass with its cell moved out of the stack
    movedToAnotherWindow, // the same, its cell moved into the other window
    disabledAndEnabled,
};

// Who does it: the user's pointer or keyboard in the window, or the program while another window is active.
enum class Hand { pointer, keyboard, programElsewhere };

void PageFocusTest::inEitherWindow(std::initializer_list<Act> cases, const std::function<void()>& start)
{
    for (const bool inAnotherWindow : {false, true}) {
        for (const Act& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inAnotherWindow ? " (another window active)" : ""));
            activate(window);
            reset(0);
            start();
            if (inAnotherWindow)
                activate(elsewhere);
            if (HasFatalFailure())
                return;
            c.act(*this);
            QApplication::processEvents();
            EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
        }
    }
}

TEST_F(PageFocusTest, AControlThatGoesAnyWayHandsTheFocusOnByOneRuleInViewWithoutScrollingInAnyWindow)
{
    struct Case {
        const char* name;
        const char* control;
        Way way;
        int gap;
        const char* expected;
    };
    const Case cases[] = {
        {"hidden: the next of its row", "a2", Way::hidden, 0, "a3"},
        {"the last of its row hidden: the one before it there", "a3", Way::hidden, 0, "a2"},
        {"disabled: the next of its row", "a2", Way::disabled, 0, "a3"},
        {"the last of its row disabled: the one before it there, not the next row's", "a3", Way::disabled, 0, "a2"},
        {"the same with Qt's next below the fold: no scroll to it", "a3", Way::disabled, 2000, "a2"},
        {"its row hidden: the page's next in view", "a2", Way::rowHidden, 0, "b1"},
        {"its row disabled: the page's next in view", "a2", Way::rowDisabled, 0, "b1"},
        {"the page's last row hidden: the page's previous in view, not the sidebar", "b2", Way::rowHidden, 0, "a3"},
        {"the page's last row disabled: the page's previous in view", "b1", Way::rowDisabled, 0, "a3"},
        {"what shows in its place once it went", "a2", Way::replaced, 0, "standIn"},
        {"its holder deleted while the focus waits: from the nearest holder left", "a2", Way::holderDeleted, 0, "a1"},
        {"what is in view is judged once the change has moved it there", "a2", Way::rowAndGapHidden, 2000, "b1"},
        {"where the program puts the focus itself, it stays", "a2", Way::hiddenFocusGiven, 0, "b2"},
        {"hidden and shown again before the hand-on: it keeps it", "a2", Way::hiddenAndShown, 0, "a2"},
        {"hidden and shown again off its page before the hand-on: the first of its row, not it", "a2",
         Way::movedOffThePage, 0, "a1"},
        {"the same in another window", "a2", Way::movedToAnotherWindow, 0, "a1"},
        {"disabled and enabled again before the hand-on: it keeps it", "a3", Way::disabledAndEnabled, 0, "a3"},
    };
    for (const Hand hand : {Hand::pointer, Hand::keyboard, Hand::programElsewhere}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name)
                         + (hand == Hand::pointer        ? " (pointer)"
                                : hand == Hand::keyboard ? " (keyboard)"
                                                         : " (program, another window active)"));
            activate(window);
            reset(c.gap);
            QAbstractButton* control = button(c.control);
            const auto go = [&] {
                switch (c.way) {
                case Way::hidden:
                    control->hide();
                    break;
                case Way::disabled:
                    control->setEnabled(false);
                    break;
                case Way::rowHidden:
                    rowOf(control)->hide();
                    break;
                case Way::rowDisabled:
                    rowOf(control)->setEnabled(false);
                    break;
                case Way::replaced:
                    control->hide();
                    button("standIn")->show();
                    break;
                case Way::holderDeleted:
                    control->hide();
                    new DeleterAhead(cell, &window);
                    break;
                case Way::rowAndGapHidden:
                    rowA->hide();
                    gap->hide();
                    break;
                case Way::hiddenFocusGiven:
                    control->hide();
                    button("b2")->setFocus(Qt::OtherFocusReason);
                    break;
                case Way::hiddenAndShown:
                    control->hide();
                    control->show();
                    break;
                case Way::movedOffThePage:
                case Way::movedToAnotherWindow:
                    control->hide();
                    cell->setParent(c.way == Way::movedOffThePage ? &window : static_cast<QWidget*>(&elsewhere));
                    cell->show();
                    control->show();
                    break;
                case Way::disabledAndEnabled:
                    control->setEnabled(false);
                    control->setEnabled(true);
                    break;
                }
            };
            const int scrolledTo = page->verticalScrollBar()->value();
            if (hand == Hand::programElsewhere) {
                control->setFocus(Qt::OtherFocusReason);
                activate(elsewhere);
                elsewhere.setFocus(Qt::OtherFocusReason);
                ASSERT_EQ(window.focusWidget(), control);
                go();
            } else {
                const auto connection = QObject::connect(control, &QAbstractButton::clicked, control, go);
                if (hand == Hand::keyboard) {
                    tabTo(control);
                    QTest::keyClick(control, Qt::Key_Space);
                } else {
                    QTest::mouseClick(control, Qt::LeftButton);
                }
                QObject::disconnect(connection);
                // The focus waits on the page while the events of the change run.
                if (c.way != Way::hiddenFocusGiven) {
                    EXPECT_EQ(window.focusWidget(), page) << name(window.focusWidget()).toStdString();
                }
            }
            QApplication::processEvents();

            EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
            EXPECT_TRUE(window.focusWidget() && PageFocus::isInView(window.focusWidget()));
            EXPECT_EQ(page->verticalScrollBar()->value(), scrolledTo) << "the page stays where it was";
            if (hand == Hand::programElsewhere) {
                EXPECT_EQ(QApplication::activeWindow(), &elsewhere);
                EXPECT_EQ(QApplication::focusWidget(), &elsewhere) << "the active window keeps its own focus";
            } else {
                EXPECT_EQ(anyRing(), hand == Hand::keyboard) << "a ring only where the keyboard was in use";
            }
        }
    }
}

TEST_F(PageFocusTest, AControlThatGoesWithoutTheFocusMovesNothingInAnyWindow)
{
    inEitherWindow(
        {
            {"another control hidden", [](auto& test) { test.button("a2")->hide(); }, "a1"},
            {"another control disabled", [](auto& test) { test.button("a2")->setEnabled(false); }, "a1"},
            {"another row disabled", [](auto& test) { test.rowB->setEnabled(false); }, "a1"},
        },
        [this] {
            // From a2, the control that goes in two of the cases.
            button("a2")->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(button("a2"), Qt::Key_Backtab);
            ASSERT_EQ(name(window.focusWidget()), "a1");
        });
}

TEST_F(PageFocusTest, AWindowHiddenOrMinimizedKeepsItsFocus)
{
    reset(0);
    QTest::mouseClick(button("a2"), Qt::LeftButton);
    window.hide();
    QApplication::processEvents();
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(name(window.focusWidget()).toStdString(), "a2");
    window.showMinimized();
    QApplication::processEvents();
    window.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(name(window.focusWidget()).toStdString(), "a2");
}

TEST_F(PageFocusTest, ASuccessorPartlyInViewTakesTheFocusWhereItStandsAndOnlyTabScrollsToOne)
{
    // z1 goes while a1 stands across the foot of the view: in view as long as half of it shows.
    struct Case {
        const char* name;
        double shown; // of a1's height
        bool previousThere;
        const char* expected;
    };
    const Case cases[] = {
        {"more than half of it shows: it is in view", 0.7, true, "a1"},
        {"less than half shows: the one before it, in view", 0.3, true, "y1"},
        {"less than half shows and nothing else is in view: it all the same, left where it stands", 0.3, false, "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(0);
        button("y1")->setVisible(c.previousThere);
        // Rows y and z stand above row a: a gap between z's row and a's would move a; instead the window's
        // height is set so that a1's top lies `shown` of it above the view's foot.
        QWidget* a1 = button("a1");
        const int top = a1->mapTo(page->viewport(), QPoint()).y();
        window.resize(window.width(),
                      window.height() - (page->viewport()->height() - top) + int(c.shown * a1->height()));
        QApplication::processEvents();
        QAbstractButton* z1 = button("z1");
        QObject::connect(
            z1, &QAbstractButton::clicked, z1, [z1] { z1->setEnabled(false); }, Qt::SingleShotConnection);
        QTest::mouseClick(z1, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
        EXPECT_EQ(page->verticalScrollBar()->value(), 0);
    }
    // Tab brings the next control into view.
    reset(2000);
    button("a3")->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(button("a3"), Qt::Key_Tab);
    ASSERT_EQ(name(QApplication::focusWidget()).toStdString(), "b1");
    EXPECT_GT(page->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(PageFocus::isInView(button("b1")));
}

TEST_F(PageFocusTest, WhatTheLayoutsDeleteWhileTheFocusWaitsIsNeverRead)
{
    // A resize handler run by the pending layouts deletes the control's holder, or its page.
    struct Case {
        const char* name;
        bool deletesPage;
        const char* expected;
    };
    const Case cases[] = {
        {"its holder: from the nearest holder left", false, "a1"},
        {"its page: the hand-on is dropped", true, "<none>"},
    };
    // (The page's case comes last: nothing is reset after it.)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(0);
        QAbstractButton* a2 = button("a2");
        QObject::connect(
            a2, &QAbstractButton::clicked, a2,
            [&, a2] {
                a2->hide();
                deleter->arm(c.deletesPage ? static_cast<QWidget*>(page) : cell.data());
            },
            Qt::SingleShotConnection);
        QTest::mouseClick(a2, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
    }
}

TEST_F(PageFocusTest, TheKeyboardShowsTheWholeControlClearOfWhatStandsOverThePage)
{
    // Whether `control` shows whole in the page's view, above the band where the band shows.
    const auto shownWhole = [this](const QWidget* control) {
        QRect free = page->viewport()->rect();
        if (band->isVisible())
            free.setBottom(std::min(free.bottom(), page->viewport()->mapFrom(&window, band->pos()).y() - 1));
        return free.contains(QRect(control->mapTo(page->viewport(), QPoint()), control->size()));
    };
    // Where the band stands, with the view's foot at a1's middle: nowhere, over the foot and a1 there, or over
    // all of the view but a strip at its top a little taller than a button, z1 in it.
    enum class Band { none, overTheFoot, leavingLittleRoom };
    struct Case {
        const char* name;
        const char* from;
        Qt::Key key;
        int gap;
        bool scrolledToTheFoot;
        Band band;
        const char* expected;
    };
    const Case cases[] = {
        {"Tab from outside the page to its first control, scrolled away above", "sidebar", Qt::Key_Tab, 2000, true,
         Band::none, "y1"},
        {"Shift+Tab from outside the page to its last control, below", "sidebar", Qt::Key_Backtab, 2000, false,
         Band::none, "b2"},
        {"Tab to a control under what stands over the page's foot", "z1", Qt::Key_Tab, 2000, false, Band::overTheFoot,
         "a1"},
        {"the same with little room left above it", "z1", Qt::Key_Tab, 2000, false, Band::leavingLittleRoom, "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.gap);
        if (c.scrolledToTheFoot)
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        const bool banded = c.band != Band::none;
        if (banded) {
            const int middle = button("a1")->mapTo(page->viewport(), QPoint(0, button("a1")->height() / 2)).y();
            window.resize(window.width(), window.height() - (page->viewport()->height() - middle) + 20);
            QApplication::processEvents();
            int bandTop = page->viewport()->height() - 40;
            if (c.band == Band::leavingLittleRoom) {
                page->verticalScrollBar()->setValue(button("z1")->mapTo(page->widget(), QPoint()).y() - 2);
                bandTop = button("z1")->height() + 4;
            }
            const QPoint top = page->viewport()->mapTo(&window, QPoint(0, bandTop));
            band->setGeometry(top.x(), top.y(), page->viewport()->width(), page->viewport()->height() - bandTop);
            band->show();
            band->raise();
            ASSERT_FALSE(PageFocus::isInView(button("a1"))) << "what the band stands over is out of view";
            ASSERT_TRUE(PageFocus::isInView(button("z1")));
        }
        const int before = page->verticalScrollBar()->value();
        button(c.from)->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(banded || !shownWhole(button(c.expected)));
        QTest::keyClick(button(c.from), c.key);
        ASSERT_EQ(name(QApplication::focusWidget()).toStdString(), c.expected);
        EXPECT_TRUE(shownWhole(button(c.expected)))
            << "scrolled from " << before << " to " << page->verticalScrollBar()->value();
        if (banded) {
            EXPECT_TRUE(PageFocus::isInView(button("a1")));
            window.resize(500, 320);
        }
    }
}

TEST_F(PageFocusTest, AControlThatWaitsWhileDisabledGetsItsFocusBackOnceEnabled)
{
    const Act cases[] = {
        {"enabled again: back to it", [](auto& test) { test.button("b2")->setEnabled(true); }, "b2"},
        {"the user clicked elsewhere meanwhile: left there",
         [](auto& test) {
             QTest::mouseClick(test.button("a1"), Qt::LeftButton);
             test.button("b2")->setEnabled(true);
         },
         "a1"},
        {"hidden, then enabled: handed on from it",
         [](auto& test) {
             test.button("b2")->hide();
             test.button("b2")->setEnabled(true);
         },
         "b1"},
        {"deleted, then something shows: handed on from its row",
         [](auto& test) {
             delete test.button("b2");
             test.button("standIn")->show();
         },
         "b1"},
    };
    for (const bool byKeyboard : {false, true}) {
        for (const Act& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byKeyboard ? " (keyboard)" : " (pointer)"));
            if (!buttons.at("b2"))
                static_cast<QHBoxLayout*>(rowB->layout())->addWidget(addButton("b2", rowB));
            reset(0);
            QAbstractButton* waiting = button("b2");
            PageFocus::setWaitsWhileDisabled(*waiting);
            QObject::connect(
                waiting, &QAbstractButton::clicked, waiting, [waiting] { waiting->setEnabled(false); },
                Qt::SingleShotConnection);
            if (byKeyboard) {
                tabTo(waiting);
                QTest::keyClick(waiting, Qt::Key_Space);
            } else {
                QTest::mouseClick(waiting, Qt::LeftButton);
            }
            QApplication::processEvents();
            EXPECT_EQ(window.focusWidget(), page) << "waiting, not on b1";
            c.act(*this);
            QApplication::processEvents();
            EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
        }
    }
}

TEST_F(PageFocusTest, APageWithNothingLeftToFocusKeepsTheFocusUntilAControlShows)
{
    reset(0);
    for (auto& [name, each] : buttons)
        each->setVisible(name == "a3" || name == "sidebar" || name == "elsewhere");
    QTest::mouseClick(button("a3"), Qt::LeftButton);
    button("a3")->hide();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), page) << "never the sidebar";
    button("b1")->show();
    QApplication::processEvents();
    EXPECT_EQ(name(QApplication::focusWidget()), "b1");
}

TEST_F(PageFocusTest, APageThatGivesWayLeavesTheFocusOnTheNewPageWhenItHeldIt)
{
    // After the pointer, the new page itself, so that the next Tab stops at its first control; after a key,
    // where the stack put it on the new page, as the ring there shows.
    struct Case {
        const char* name;
        bool fromAKey;
        std::function<void(PageFocusTest&)> act;
        const char* expected;
        const char* afterTab;
    };
    const Case cases[] = {
        {"another page shown after the pointer", false, [](auto& test) { test.stack->setCurrentIndex(1); }, "otherPage",
         "elsewhere"},
        {"another page shown after a key", true, [](auto& test) { test.stack->setCurrentIndex(1); }, "elsewhere",
         "sidebar"},
        {"the page removed from its stack", false, [](auto& test) { test.stack->removeWidget(test.stack->widget(0)); },
         "otherPage", "elsewhere"},
        {"the stack hidden: the window's next in view", false, [](auto& test) { test.stack->hide(); }, "sidebar",
         "sidebar"},
    };
    for (const bool inAnotherWindow : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inAnotherWindow ? " (another window active)" : ""));
            activate(window);
            if (stack->indexOf(page) < 0)
                stack->insertWidget(0, page);
            reset(0);
            QTest::mouseClick(button("a2"), Qt::LeftButton);
            if (c.fromAKey)
                QTest::keyClick(button("a2"), Qt::Key_F5); // a key that does nothing there
            ASSERT_EQ(name(window.focusWidget()), "a2");
            ASSERT_EQ(KeyboardMode::isOn(), c.fromAKey);
            if (inAnotherWindow)
                activate(elsewhere);
            c.act(*this);
            QApplication::processEvents();
            EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
            if (inAnotherWindow) {
                EXPECT_EQ(QApplication::focusWidget(), &elsewhere) << "the active window keeps its own focus";
                continue;
            }
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(name(window.focusWidget()).toStdString(), c.afterTab);
        }
    }
}

TEST_F(PageFocusTest, APageThatGivesWayLeavesTheFocusWhereItWasWhenItDidNotHoldIt)
{
    reset(0);
    sidebar->setFocus(Qt::OtherFocusReason);
    stack->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_EQ(name(window.focusWidget()).toStdString(), "sidebar");
}

// A page that holds the focus itself, as one opened by the pointer does: Tab goes on from its start and
// Shift+Tab, however it comes, from its end; Tab with Ctrl or Alt is no Tab.
TEST_F(PageFocusTest, TabFromAPageThatHoldsTheFocusGoesToItsFirstControlAndShiftTabToItsLast)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* expected;
    };
    const Case cases[] = {
        {"Tab", Qt::Key_Tab, {}, "y1"},
        {"Backtab", Qt::Key_Backtab, {}, "b2"},
        {"Tab with Shift", Qt::Key_Tab, Qt::ShiftModifier, "b2"},
        {"Backtab with Shift", Qt::Key_Backtab, Qt::ShiftModifier, "b2"},
        {"Tab with Ctrl: the page keeps it", Qt::Key_Tab, Qt::ControlModifier, "page"},
        {"Tab with Alt: the page keeps it", Qt::Key_Tab, Qt::AltModifier, "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(0);
        // The page opened from the other one, whose control the pointer pressed.
        stack->setCurrentIndex(1);
        QTest::mouseClick(button("elsewhere"), Qt::LeftButton);
        stack->setCurrentIndex(0);
        QApplication::processEvents();
        ASSERT_EQ(window.focusWidget(), page);
        QTest::keyClick(page, c.key, c.modifiers);
        EXPECT_EQ(name(window.focusWidget()).toStdString(), c.expected);
    }
}

TEST_F(PageFocusTest, AQuestionClosedAfterItsControlWentHandsTheFocusOnFromThere)
{
    const Act cases[] = {
        {"still there: back to it", [](auto&) {}, "a2"},
        {"hidden", [](auto& test) { test.button("a2")->hide(); }, "a3"},
        {"disabled", [](auto& test) { test.button("a2")->setEnabled(false); }, "a3"},
        {"deleted with its holder: from the nearest holder left", [](auto& test) { delete test.cell; }, "a1"},
        {"its page left, which closes the question: the window's first, not the page left",
         [](auto& test) { test.stack->setCurrentIndex(1); }, "sidebar"},
    };
    for (const bool byKeyboard : {false, true}) {
        for (const Act& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byKeyboard ? " (Escape)" : " (Cancel clicked)"));
            reset(0);
            QTest::mouseClick(button("a2"), Qt::LeftButton);
            QPointer<ConfirmationPanel> panel =
                ConfirmationPanel::open(*page, "question",
                                        {"Uninstall Echo?", "Files go to the Trash.", "Move to Trash", true}, "act");
            c.act(*this);
            // (A page left has closed it already.)
            if (panel->isVisible()) {
                if (byKeyboard)
                    QTest::keyClick(panel->findChild<QWidget*>("cancelButton"), Qt::Key_Escape);
                else
                    QTest::mouseClick(panel->findChild<QWidget*>("cancelButton"), Qt::LeftButton);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
            QApplication::processEvents();
            EXPECT_EQ(name(QApplication::focusWidget()).toStdString(), c.expected);
        }
    }
}

TEST_F(PageFocusTest, TheRingShowsAfterAKeyAndGoesWithAPointersPress)
{
    reset(0);
    QAbstractButton* first = button("a1");
    first->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_FALSE(anyRing()) << "a click shows no ring";
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(name(QApplication::focusWidget()), "a2");
    EXPECT_TRUE(FocusRing::of(button("a2"))->isShown());
    // A press anywhere, even on what takes no focus, ends the keyboard's turn; the focus stays.
    QTest::mousePress(page->widget(), Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseRelease(page->widget(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(name(QApplication::focusWidget()), "a2");
    EXPECT_FALSE(anyRing());
    // The program moving the focus, even naming it Tab as Qt does, keeps the mode.
    button("a3")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(anyRing());
    // A modifier alone is no use of the keyboard; any other key is.
    QTest::keyClick(button("a3"), Qt::Key_Shift);
    EXPECT_FALSE(anyRing());
    QTest::keyClick(button("a3"), Qt::Key_A);
    EXPECT_TRUE(FocusRing::of(button("a3"))->isShown());
}

TEST_F(PageFocusTest, TheSuccessorFollowsTheReadingOrder)
{
    reset(0);
    EXPECT_EQ(PageFocus::successor(button("y1")), button("z1"));
    EXPECT_EQ(PageFocus::successor(button("b2")), button("b1"));
    button("b1")->hide();
    EXPECT_EQ(PageFocus::successor(button("b2")), button("a3")) << "past its row's start, the page's previous";
}

// The main window shows its starting screen before its first page makes the first control with a ring, and
// with it what follows the windows' focus.
TEST(PageFocusFirstUseTest, AWindowShownAndFocusedBeforeTheFirstUseHandsTheFocusOnToo)
{
    delete &PageFocus::instance(); // as in an application that has made none yet
    QWidget window;
    auto* row = new QWidget(&window);
    (new QHBoxLayout(&window))->addWidget(row);
    PageFocus::setGroup(*row);
    auto* line = new QHBoxLayout(row);
    QPushButton* last = nullptr;
    for (const char* each : {"p", "q", "r"}) {
        last = new QPushButton(QString::fromLatin1(each), row);
        last->setObjectName(QString::fromLatin1(each));
        line->addWidget(last);
    }
    last->setFocus(Qt::OtherFocusReason);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(QApplication::focusWidget(), last);

    PageFocus::instance();
    last->setEnabled(false);
    QApplication::processEvents();
    ASSERT_NE(window.focusWidget(), nullptr);
    EXPECT_EQ(window.focusWidget()->objectName().toStdString(), "q")
        << "the one before it, not Qt's next round the window";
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
        bool atTheFoot = false; // the page scrolled to its end
    };
    const Case cases[] = {
        {"the next of its row", "a2", {}, "a3"},
        {"the last of its row: the one before it there, not the next row's", "a3", {}, "a2"},
        {"alone in its row: the page's next in view", "a3", {"a1", "a2"}, "b1"},
        {"the page's next below the fold: the one before in view", "b1", {}, "a3"},
        {"nothing else in view: the next out of view", "b1", {"a1", "a2", "a3"}, "c1"},
        {"nothing else in view and nothing after it: the one before out of view", "c2", {"c1"}, "b1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [key, button] : buttons)
            button->setVisible(!c.hidden.contains(key));
        QApplication::processEvents();
        page->verticalScrollBar()->setValue(c.atTheFoot ? page->verticalScrollBar()->maximum() : 0);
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
    QApplication::processEvents();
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
