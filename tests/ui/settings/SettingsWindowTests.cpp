/*
 * Tests SettingsWindow: the pure placement function, and the live window's opening, closing keys,
 * focus after Apply, and what Return and Enter press. The fixture builds the model and a window
 * with a ScriptedChooser, then drives it from the keyboard as a user would. tabTo walks the focus
 * with Tab, showByKeyboard reaches the selected tab and uses the arrow keys, and Pressed records
 * each push button clicked while it lives. Key tests wait for the window to be exposed and active
 * first, and placement checks use the primary screen's available geometry.
 */
#include "RuvaviRA/ui/settings/SettingsWindow.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/settings/LocationsSettings.h"
#include "RuvaviRA/ui/settings/ServerSettings.h"
#include "RuvaviRA/ui/settings/SettingsForm.h"
#include "RuvaviRA/ui/settings/SettingsView.h"
#include "model/ModelFixture.h"
#include "ui/controls/InkColumns.h"
#include "ui/settings/ScriptedChooser.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::processUntil;

// Placement is checked on its own, with no window shown.
TEST(SettingsWindowPlacementTest, CentresOverTheMainWindowAndStaysWhollyOnItsScreen)
{
    const QRect screen(0, 0, 1600, 1000);
    const QSize frame(642, 563);
    struct Case {
        const char* name;
        QRect over;
        QSize frame;
        QRect available;
        QPoint expected;
    };
    // Traced for the first case: x = 190 + (1222 - 642) / 2 = 480 and y = 86 + (823 - 563) / 2 =
    // 216. In the others the result is pushed back inside `available`. For example, 600 + 130 =
    // 730 would end at 1293, so y becomes 1000 - 563 = 437. A frame larger than the screen keeps
    // its top left on it.
    const Case cases[] = {
        {"centred with room all round", QRect(190, 86, 1222, 823), frame, screen, QPoint(480, 216)},
        {"an odd difference rounds towards the top left", QRect(0, 0, 643, 564), frame, screen, QPoint(0, 0)},
        {"main window off the bottom left", QRect(-400, 600, 1222, 823), frame, screen, QPoint(0, 437)},
        {"main window off the top right", QRect(1200, -300, 1222, 823), frame, screen, QPoint(958, 0)},
        {"under a top panel", QRect(100, 0, 800, 400), frame, QRect(0, 32, 1600, 968), QPoint(179, 32)},
        {"on a second screen to the right", QRect(1700, 100, 1000, 700), frame, QRect(1600, 0, 1920, 1080),
         QPoint(1879, 168)},
        {"main window across into the first screen", QRect(1300, 100, 1000, 700), frame, QRect(1600, 0, 1920, 1080),
         QPoint(1600, 168)},
        {"larger than the screen keeps its top left on it", QRect(0, 0, 500, 400), QSize(900, 700),
         QRect(0, 0, 800, 600), QPoint(0, 0)},
    };
    // The case name goes into the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(SettingsWindow::placement(c.over, c.frame, c.available), c.expected) << c.name;
}

class SettingsWindowTest : public testing::ModelTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs before the model and window are built on it.
        ModelTest::SetUp();
        makeModel();
        settings = std::make_unique<SettingsWindow>(*model, chooser);
        // Kept for tests that place the main window relative to the screen.
        available = QGuiApplication::primaryScreen()->availableGeometry();
    }

    void TearDown() override
    {
        // The window refers to the model, so it goes first.
        settings.reset();
        ModelTest::TearDown();
    }

    bool shownAndActive()
    {
        // Keys are sent only once the window is both exposed and active.
        return QTest::qWaitForWindowExposed(settings.get()) && QTest::qWaitForWindowActive(settings.get());
    }

    // Tabs on from where the focus is, as a user reaches a control; false where Tab never stops at `target`.
    bool tabTo(const QWidget* target)
    {
        // At most 40 Tabs. With nothing focused, the Tab goes to the window itself.
        for (int step = 0; step < 40 && QApplication::focusWidget() != target; ++step) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : settings.get(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    }

    // Shows `pane` as a user does: Tab stops at the selected tab, and the arrow keys select the others.
    void showByKeyboard(SettingsView::Pane pane)
    {
        const SettingsView* view = settings->view();
        // The tabs are indexed in pane order, so the current pane's number picks its tab.
        ASSERT_TRUE(tabTo(view->tabs()[std::size_t(view->currentPane())]));
        // The direction comes from comparing pane numbers; two steps reach any of the three tabs.
        const auto arrow = pane < view->currentPane() ? Qt::Key_Left : Qt::Key_Right;
        for (int step = 0; step < 2 && view->currentPane() != pane; ++step)
            QTest::keyClick(QApplication::focusWidget(), arrow);
        QApplication::processEvents(); // the focus handed on to the pane shown
        ASSERT_EQ(view->currentPane(), pane);
    }

    // Every push button of the window that is pressed from now on, in order, until this goes.
    struct Pressed {
        // Connects only the buttons that exist at this point. Each connection lives as long as
        // `context`, so presses stop being recorded when this is destroyed. The lambdas capture
        // `this`, so a Pressed must not be copied or moved.
        explicit Pressed(QWidget& window)
        {
            for (QPushButton* button : window.findChildren<QPushButton*>())
                QObject::connect(button, &QPushButton::clicked, &context,
                                 [this, button] { names.push_back(nameOf(button)); });
        }
        // Its text, after its format's on a format's row.
        static std::string nameOf(const QPushButton* button)
        {
            // The "format" property of the button's parent is empty off a format row, so only the
            // text is used there; a Default button on the vst3 row gives "vst3: Default".
            const QString format = button->parentWidget()->property("format").toString();
            return (format.isEmpty() ? button->text() : format + ": " + button->text()).toStdString();
        }
        QObject context;
        std::vector<std::string> names;
    };

    std::shared_ptr<testing::ScriptedChooser> chooser = std::make_shared<testing::ScriptedChooser>();
    std::unique_ptr<SettingsWindow> settings;
    QRect available;
};

TEST_F(SettingsWindowTest, OpensCentredOverTheMainWindowOnceAndThenOnlyRises)
{
    QWidget main;
    main.setGeometry(available.adjusted(20, 10, -20, -10));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    settings->open(&main);
    ASSERT_TRUE(shownAndActive());
    // On first opening the window's frame is centred on the main window's.
    EXPECT_EQ(settings->frameGeometry().center(), main.frameGeometry().center());

    // Moved by the user, it stays where it is left when opened again.
    settings->move(available.topLeft() + QPoint(3, 4));
    // An open window is only raised; the position the user gave it stays.
    settings->open(&main);
    EXPECT_EQ(settings->pos(), available.topLeft() + QPoint(3, 4));

    // Closed and opened over a main window mostly off the screen's bottom left, it comes wholly on it.
    settings->close();
    // Only 100 pixels of the main window stay inside the left edge, and its top sits 100 above the
    // bottom.
    main.move(available.left() - main.width() + 100, available.bottom() - 100);
    settings->open(&main);
    ASSERT_TRUE(shownAndActive());
    EXPECT_TRUE(available.contains(settings->frameGeometry())) << "on the screen";
    // The window is pushed in until it meets the left and bottom edges.
    EXPECT_EQ(settings->frameGeometry().left(), available.left());
    EXPECT_EQ(settings->frameGeometry().bottom(), available.bottom());
}

TEST_F(SettingsWindowTest, EscapeAndCtrlWCloseItWhereverTheFocusIs)
{
    struct Case {
        const char* focus;
        QKeyCombination keys;
    };
    const Case cases[] = {
        {"settingsTab", Qt::Key_Escape},
        {"settingsTab", Qt::ControlModifier | Qt::Key_W},
        {"serverPicker", Qt::Key_Escape},
        {"serverPicker", Qt::ControlModifier | Qt::Key_W},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        // Each case opens the window again, since the previous key closed it.
        settings->open(nullptr);
        ASSERT_TRUE(shownAndActive());
        // The picker is on the server pane, which must be shown to take the focus.
        if (QString(c.focus) == "serverPicker")
            settings->view()->showPane(SettingsView::Pane::server);
        auto* focus = settings->findChild<QWidget*>(c.focus);
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        // The combination is split into the key and its modifiers for QTest.
        QTest::keyClick(focus, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_FALSE(settings->isVisible()) << QKeySequence(c.keys).toString().toStdString();
    }
    // A key it does not know leaves it open.
    settings->open(nullptr);
    ASSERT_TRUE(shownAndActive());
    // Q without a modifier leaves the window open.
    QTest::keyClick(settings.get(), Qt::Key_Q);
    EXPECT_TRUE(settings->isVisible());
}

TEST_F(SettingsWindowTest, ApplyingLeavesTheFocusOnThePaneWithARingOnlyForTheKeyboard)
{
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "by the keyboard" : "by a click");
        // Reset on each pass: a custom server with an empty URL, so the typed address differs from
        // the stored one.
        model->updateSettings([](AppSettings& stored) {
            stored.server = ServerEnvironment::Kind::custom;
            stored.customServerURL.clear();
        });
        settings->open(nullptr);
        ASSERT_TRUE(shownAndActive());
        settings->view()->showPane(SettingsView::Pane::server);
        auto* server = settings->findChild<ServerSettings*>();
        ASSERT_NE(server, nullptr);
        // A click gives the field the focus before it is cleared and typed into.
        QTest::mouseClick(server->customField(), Qt::LeftButton);
        server->customField()->clear();
        QTest::keyClicks(server->customField(), "http://plugins.example");
        ASSERT_TRUE(server->applyButton()->isEnabled());
        if (byKeyboard) {
            // Tab from the field lands on Apply, and Space presses it.
            QTest::keyClick(server->customField(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), server->applyButton());
            QTest::keyClick(server->applyButton(), Qt::Key_Space);
        } else {
            QTest::mouseClick(server->applyButton(), Qt::LeftButton);
        }
        EXPECT_EQ(model->settings().customServerURL, "http://plugins.example");
        EXPECT_FALSE(server->applyButton()->isEnabled());
        // The button gone from the focus, the field before it holds it, and nothing else shows a ring.
        QApplication::processEvents();
        // Apply is disabled once pressed, and the focus goes back to the field before it.
        EXPECT_EQ(QApplication::focusWidget(), server->customField());
        // After a click no ring is shown; after keys, only the field's ring is.
        for (const auto* ring : settings->findChildren<FocusRing*>())
            EXPECT_EQ(ring->isShown(), byKeyboard && ring->parent() == server->customField())
                << ring->parent()->objectName().toStdString();
        // The window's WA_KeyboardFocusChange is set only when the keyboard moved the focus.
        EXPECT_EQ(settings->testAttribute(Qt::WA_KeyboardFocusChange), byKeyboard)
            << "Qt's own frames follow the pointer too";
    }
}

TEST_F(SettingsWindowTest, ReturnPressesTheButtonTabbedToOncePerPressAndNotWithAModifier)
{
    // Signed in, so the General pane has its sign-out button.
    signIn();
    settings->open(nullptr);
    ASSERT_TRUE(shownAndActive());
    SettingsView* view = settings->view();
    ServerSettings* server = view->server();
    const auto folderOf = [&](const PluginFormat& format) { return model->settings().locations.folder(format); };

    struct Case {
        std::string name;
        SettingsView::Pane pane;
        QPushButton* button;
        std::function<void()> before; // on the pane shown, what makes the button one to press
        std::function<void()> did;    // what its press did
        Qt::Key key;
    };
    std::vector<Case> cases;
    // Two cases per format row, Choose before Default, since the folder Choose sets is what
    // enables Default.
    for (FormatRow* row : view->locations()->rows()) {
        const PluginFormat format = row->format();
        const fs::path chosen = home.home() / "Chosen" / format.rawValue();
        cases.push_back({
            format.rawValue() + ": Choose…",
            SettingsView::Pane::locations,
            row->findChild<QPushButton*>(QStringLiteral("chooseButton")),
            [&, chosen] { chooser->answers = {chosen}; },
            [&, format, chosen] {
                // One request shows the dialog was asked once per press.
                EXPECT_EQ(chooser->requests.size(), 1u) << "the folder chooser asked once";
                EXPECT_EQ(folderOf(format), chosen);
                // Cleared so the next row's check counts from zero.
                chooser->requests.clear();
            },
            Qt::Key_Return,
        });
        cases.push_back({
            format.rawValue() + ": Default",
            SettingsView::Pane::locations,
            row->findChild<QPushButton*>(QStringLiteral("defaultButton")),
            [] {}, // the folder just chosen is not the standard one
            [&, format] {
                EXPECT_EQ(folderOf(format),
                          InstallLocations::defaultFolder(format, home.home(), model->services().system));
            },
            Qt::Key_Enter,
        });
    }
    // Sign Out runs asynchronously, so its result is waited for.
    cases.push_back({
        "Sign Out",
        SettingsView::Pane::general,
        view->general()->signOutButton(),
        [] {},
        [&] { EXPECT_TRUE(processUntil([&] { return model->phase() == AppModel::Phase::signedOut; })); },
        Qt::Key_Return,
    });
    // Set by the Apply case's `before` and read by its `did`.
    std::string typed;
    cases.push_back({
        "Apply",
        SettingsView::Pane::server,
        server->applyButton(),
        [&] {
            // A blank after the stored address: the server in effect stays.
            ASSERT_TRUE(tabTo(server->customField()));
            // End then Space appends a blank, which differs from the stored text, so Apply becomes
            // enabled; the whole text is then stored as typed.
            QTest::keyClick(server->customField(), Qt::Key_End);
            QTest::keyClick(server->customField(), Qt::Key_Space);
            typed = server->customField()->text().toStdString();
        },
        [&] { EXPECT_EQ(model->settings().customServerURL, typed); },
        Qt::Key_Enter,
    });
    // Every push button of the window needs a case, so a button added later fails here until it
    // gets one.
    ASSERT_EQ(cases.size(), settings->findChildren<QPushButton*>().size()) << "a case for every button";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's pane is reached by keyboard first.
        showByKeyboard(c.pane);
        c.before();
        ASSERT_TRUE(tabTo(c.button));
        // Made after `before`, so only presses from here on are recorded.
        const Pressed pressed(*settings);
        // Return or Enter with each modifier must press nothing.
        for (const auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
            QTest::keyClick(c.button, c.key, modifier);
        EXPECT_TRUE(pressed.names.empty()) << "with a modifier";

        // Held down: the key repeats, after a pause, where the focus is by then: on the button itself or, where
        // the press disabled it, on the control the focus went to.
        const auto keypad = c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        // Enter is sent with KeypadModifier, as from the numeric keypad; Return is sent plain.
        QTest::keyPress(c.button, c.key, keypad);
        QApplication::processEvents();
        for (int repeat = 0; repeat < 3; ++repeat) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            // The true argument marks each event as an autorepeat of the held key, sent to
            // wherever the focus is now.
            QKeyEvent again(QEvent::KeyPress, c.key, keypad, QStringLiteral("\r"), true);
            QApplication::sendEvent(focused, &again);
        }
        // Released where the focus is at the end, which may be another control than the button.
        QTest::keyRelease(QApplication::focusWidget(), c.key, keypad);
        c.did();
        // Exactly one press of this button, for the first key press only.
        EXPECT_EQ(pressed.names, std::vector<std::string>{pressed.nameOf(c.button)}) << "that button, once";
    }
}

TEST_F(SettingsWindowTest, ReturnInTheServerAddressOrOnThePickerStoresNothingAndPressesNoButton)
{
    settings->open(nullptr);
    ASSERT_TRUE(shownAndActive());
    showByKeyboard(SettingsView::Pane::server);
    ServerSettings* server = settings->view()->server();
    QLineEdit* field = server->customField();
    const std::string stored = model->settings().customServerURL;
    ASSERT_TRUE(tabTo(field));
    QTest::keyClick(field, Qt::Key_End);
    // Appending "/v2" makes the text differ from the stored one, so Apply is enabled.
    QTest::keyClicks(field, "/v2");
    ASSERT_TRUE(server->applyButton()->isEnabled());

    const Pressed pressed(*settings);
    QSignalSpy changes(model.get(), &AppModel::settingsChanged);
    // Return and keypad Enter go to both the field and the picker; neither key moves the focus.
    for (QWidget* focus : {static_cast<QWidget*>(field), static_cast<QWidget*>(server->picker())}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        ASSERT_TRUE(tabTo(focus));
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(QApplication::focusWidget(), focus);
    }
    // No button was pressed and no setting changed; the typed text and the enabled Apply remain.
    EXPECT_TRUE(pressed.names.empty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model->settings().customServerURL, stored) << "the address waits for Apply";
    EXPECT_EQ(field->text().toStdString(), stored + "/v2") << "what was typed stays";
    EXPECT_TRUE(server->applyButton()->isEnabled());
}

TEST_F(SettingsWindowTest, TheServersAddressEndsInAnEllipsisWhereItsRowLacksRoomAndItsTooltipHoldsItWhole)
{
    model->updateSettings([](AppSettings& stored) { stored.server = ServerEnvironment::Kind::custom; });
    settings->open(nullptr);
    ASSERT_TRUE(shownAndActive());
    settings->view()->showPane(SettingsView::Pane::server);
    QApplication::processEvents();
    // At its minimum size the row has the least room for the address.
    settings->resize(settings->minimumSize());
    auto* server = settings->findChild<ServerSettings*>();
    ASSERT_NE(server, nullptr);
    auto* address = server->findChild<ElidedLabel*>(QStringLiteral("addressLabel"));
    ASSERT_NE(address, nullptr);
    const auto* row = qobject_cast<const SettingsRow*>(address->parentWidget());
    ASSERT_NE(row, nullptr);

    struct Case {
        const char* name;
        QString typed;
        bool elided;
    };
    // The long address is far wider than the row at minimum size and must be shortened; the short
    // one fits whole.
    const Case cases[] = {
        {"a long address", "https://" + QStringLiteral("plugins-mirror-").repeated(12) + "example.org/catalogue", true},
        {"a short one", "https://plugins.example.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->customField()->setText(c.typed);
        QTest::mouseClick(server->applyButton(), Qt::LeftButton);
        ASSERT_EQ(server->address(), c.typed);
        // The row's layout catches up with the new text before it is measured.
        QApplication::processEvents(); // the row's layout follows the new text
        EXPECT_EQ(address->toolTip().toStdString(), c.typed.toStdString());
        const QString shown = address->shownText();
        const qreal shownWidth = QFontMetricsF(address->font()).horizontalAdvance(shown);
        if (c.elided) {
            // Shortened at its end: the ellipsis follows a prefix of the address.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && c.typed.startsWith(shown.chopped(1))) << shown.toStdString();
            // The shortened address keeps more than half the row's width.
            EXPECT_GT(shownWidth, row->contentsRect().width() / 2) << "the room the caption leaves, not a sliver";
        } else {
            EXPECT_EQ(shown.toStdString(), c.typed.toStdString());
        }
        // All of it within the row and the window, its text ending at the row's end as every value of the pane
        // does (short of the next letter, where it gives up its end).
        const QRect inRow(address->mapTo(row, QPoint()), address->size());
        EXPECT_TRUE(row->contentsRect().contains(inRow));
        EXPECT_TRUE(settings->rect().contains(QRect(address->mapTo(settings.get(), QPoint()), address->size())));
        EXPECT_LE(shownWidth, address->width());
        // A band across the whole row at the address's height, in window coordinates.
        const QRect band(row->mapTo(settings.get(), QPoint(0, inRow.top())), QSize(row->width(), inRow.height()));
        const int lastInk = testing::lastInkColumn(settings->grab().toImage(), band);
        // The last ink lies within one 'W' width of the row's right edge.
        EXPECT_GE(lastInk, band.right() - address->fontMetrics().horizontalAdvance(QLatin1Char('W')));
        // The caption keeps at least its preferred width.
        EXPECT_GE(row->label()->width(), row->label()->sizeHint().width()) << "the caption whole";
    }
}

} // namespace
} // namespace virodo
