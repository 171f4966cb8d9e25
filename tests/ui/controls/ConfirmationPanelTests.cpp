#include "RuvaviRA/ui/controls/ConfirmationPanel.h"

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
#include "RuvaviRA/visual/Theme.h"
#include "ui/controls/DangerPixels.h"

namespace virodo {
namespace {

// A window with a page and a button of its own under the question, the page's button holding focus.
class ConfirmationPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        auto* column = new QVBoxLayout(&window);
        page = new QWidget(&window);
        underneath = new QPushButton(QStringLiteral("Underneath"), page);
        underneath->setGeometry(0, 0, 800, 600);
        column->addWidget(page);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        underneath->setFocus();
    }

    ConfirmationPanel* ask(const QString& title = QStringLiteral("Uninstall Echo?"))
    {
        panel = ConfirmationPanel::open(*page, "question", {title, "Files go to the Trash.", "Move to Trash"},
                                        "moveToTrashButton");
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
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->geometry(), window.rect());
    EXPECT_TRUE(panel->rect().contains(panel->panelRect()));
    EXPECT_EQ(panel->panelRect().center().x(), window.rect().center().x());

    auto* titleLabel = panel->findChild<QLabel*>("confirmationTitle");
    ASSERT_NE(titleLabel, nullptr);
    EXPECT_EQ(panel->title(), title);
    EXPECT_EQ(titleLabel->textFormat(), Qt::PlainText);
    // Wrapped rather than cut: the label is as tall as its whole text needs at its width.
    EXPECT_TRUE(titleLabel->wordWrap());
    EXPECT_GE(titleLabel->height(), titleLabel->heightForWidth(titleLabel->width()));
    EXPECT_GT(titleLabel->height(), QFontMetrics(titleLabel->font()).height()) << "so long a title takes two lines";
    EXPECT_EQ(panel->message(), "Files go to the Trash.");

    auto* action = qobject_cast<QuietButton*>(panel->actionButton());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->objectName(), "moveToTrashButton");
    EXPECT_EQ(action->text(), "Move to Trash");
    EXPECT_EQ(action->tint(), Theme::danger());
    EXPECT_EQ(panel->cancelButton()->objectName(), "cancelButton");
    EXPECT_EQ(QApplication::focusWidget(), panel->cancelButton());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name), title);

    // The window grows: the question still covers it, centred.
    window.resize(1000, 700);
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
        ask();
        for (const int key : c.keys) {
            ASSERT_TRUE(panel);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused == panel->cancelButton() || focused == panel->actionButton())
                << "focus never leaves the two buttons";
            QTest::keyClick(focused, Qt::Key(key));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
        EXPECT_EQ(confirmations->count(), c.confirmed ? 1 : 0);
        EXPECT_EQ(QApplication::focusWidget(), underneath) << "focus goes back where it was";
    }
}

TEST_F(ConfirmationPanelTest, NothingUnderneathTakesAClickWhileItStands)
{
    ask();
    QSignalSpy clicks(underneath, &QAbstractButton::clicked);
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(panel && panel->isVisible()) << "a click beside the panel closes nothing";

    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 1);
}

TEST_F(ConfirmationPanelTest, GoesWithItsOwnerUnanswered)
{
    ask();
    page->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 0);

    page->show();
    ask();
    delete page;
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    EXPECT_EQ(confirmations->count(), 0);
}

TEST_F(ConfirmationPanelTest, DimsTheWindowAndDrawsTheActionInTheDangerColour)
{
    ask();
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    const QImage bare = [&] {
        panel->hide();
        QImage image = window.grab().toImage();
        panel->show();
        return image;
    }();
    const QPoint corner(4, 4);
    EXPECT_LT(qGray(shot.pixel(corner)), qGray(bare.pixel(corner)) - 40) << "the window under the question is dimmed";

    // Only the action's lettering comes near the danger colour.
    const auto reddish = [&](QWidget* button) {
        return testing::dangerPixels(shot, QRect(button->mapTo(&window, QPoint()), button->size()));
    };
    EXPECT_GT(reddish(panel->actionButton()), 20);
    EXPECT_EQ(reddish(panel->cancelButton()), 0);
}

} // namespace
} // namespace virodo
