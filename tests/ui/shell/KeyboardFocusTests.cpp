/*
 * Checks keyboard focus across the shell by sending Qt Test keys and clicks to real widgets over
 * the demo model. Each painted control must be reached by Tab, show a gold focus ring only when
 * reached from the keyboard, and act once on Space or Return. Whole screens (the main window, the
 * sign-in form and settings) must give the expected Tab order, compared as lists of stop names. A
 * click in the window must end the menu bar's keyboard mode. stopName and tabStops turn the focus
 * chain into strings, ringPixel and isGold read the ring from a grabbed image, and every test
 * builds its own model and window and activates it before sending keys.
 */
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/ui/library/UpdatesPage.h"
#include "RuvaviRA/ui/settings/LocationsSettings.h"
#include "RuvaviRA/ui/settings/SettingsForm.h"
#include "RuvaviRA/ui/settings/SettingsView.h"
#include "RuvaviRA/ui/shell/AppCommands.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/NoticeView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "RuvaviRA/ui/shell/SidebarView.h"
#include "RuvaviRA/ui/signin/SignInView.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

using Section = AppModel::Section;

// A stop as the tests name it: its object name, with the section, product or format it stands for.
QString stopName(const QWidget* widget)
{
    // With nothing focused, a placeholder name keeps the compared list readable instead of
    // dereferencing null.
    if (!widget)
        return QStringLiteral("<none>");
    QString name = widget->objectName();
    // Each property the widget carries is appended in this order, so a row named sidebarRow whose
    // section property is updates reads "sidebarRow:updates"; a widget carrying both would get
    // both suffixes.
    for (const char* key : {"section", "productId"}) {
        const QVariant value = widget->property(key);
        if (value.isValid())
            name += QLatin1Char(':') + value.toString();
    }
    return name;
}

// The focused stop, then each one Tab reaches, `count` presses in all, as a user walks the window.
QStringList tabStops(int count)
{
    // The list starts with the stop focused now, so it ends up with count + 1 names; the
    // round-trip tests add their first expected name again at the end to match.
    QStringList names{stopName(QApplication::focusWidget())};
    for (int press = 0; press < count; ++press) {
        // Each press goes to whatever holds the focus after the previous press, so the walk
        // follows the real chain rather than a fixed widget.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        names << stopName(QApplication::focusWidget());
    }
    return names;
}

// ASSERT_TRUE inside a void helper only returns from the helper, so a window that never becomes
// active is reported as a failure but the caller goes on.
void showActive(QWidget& window, QSize size)
{
    window.resize(size);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Lists compared as one line, so that a failure reads as names.
std::string line(const QStringList& names) { return names.join(QStringLiteral(", ")).toStdString(); }

// A pixel counts as gold when its red exceeds its blue by more than 60 and its alpha is above 100:
// (230, 180, 90, 255) passes with 140, while a grey (128, 128, 128, 255) fails with 0.
bool isGold(QRgb pixel) { return qRed(pixel) - qBlue(pixel) > 60 && qAlpha(pixel) > 100; }

// The pixel on the ring's path: the middle of the left edge, one in.
QRgb ringPixel(QWidget& control)
{
    // grab renders the control alone, so the point sampled at (1, height / 2) is relative to the
    // control; for a control 30 high that is (1, 15).
    const QImage image = control.grab().toImage();
    return image.pixel(1, image.height() / 2);
}

// --- every painted control --------------------------------------------------------------------------------

// Each control in a window behind a text field, so that Tab comes to it from elsewhere, over the demo.
struct ControlCase {
    const char* name;
    // Builds the control under host and returns the widget that should take the focus, which for
    // whole views is a child found by object name.
    std::function<QWidget*(QWidget& host, AppModel& model)> make;
};

// Some makers change the model first so that the view has something to hold the control: a
// one-product path makes the back button, and a notice makes the close button.
const ControlCase controlCases[] = {
    {"goldButton", [](QWidget& host, AppModel&) { return new GoldButton("Install", false, &host); }},
    {"quietButton", [](QWidget& host, AppModel&) { return new QuietButton("Learn More", true, {}, &host); }},
    {"linkButton", [](QWidget& host, AppModel&) { return new LinkButton("Create one", &host); }},
    {"sidebarRow",
     [](QWidget& host, AppModel& model) {
         return new SidebarRow(model, Section::updates, "Updates", Symbol::grid, SidebarRow::Counted::updates, &host);
     }},
    {"accountButton", [](QWidget& host, AppModel& model) { return new AccountButton(model, &host); }},
    {"refreshButton", [](QWidget& host, AppModel&) { return new RefreshButton(&host); }},
    {"settingsSwitch", [](QWidget& host, AppModel&) { return new SettingsSwitch(SettingsSwitch::Size::small, &host); }},
    {"settingsTab", [](QWidget& host, AppModel&) { return new SettingsTab(Symbol::gear, "General", &host); }},
    {"backButton",
     [](QWidget& host, AppModel& model) {
         model.setPath({"tormelin"});
         return (new MainView(model, &host))->findChild<QWidget*>("backButton");
     }},
    {"noticeCloseButton",
     [](QWidget& host, AppModel& model) {
         model.setNotice(Notice::info("Installed"));
         return (new NoticeView(model, &host))->findChild<QWidget*>("noticeCloseButton");
     }},
    {"productCard",
     [](QWidget& host, AppModel& model) { return new ProductCard(model, model.products().front(), &host); }},
    {"updateRow",
     [](QWidget& host, AppModel& model) { return (new UpdatesPage(model, &host))->findChild<QWidget*>("updateRow"); }},
    {"ownedProductRow",
     [](QWidget& host, AppModel& model) {
         return (new AccountPage(model, &host))->findChild<QWidget*>("ownedProductRow");
     }},
};

// What the control does when it acts, seen from outside: a click, the product's page opened, or the notice
// closed (whose button goes before the click reaches anyone else).
class Acts {
public:
    // The notice state is taken before the key is pressed, and the path is emptied so that a
    // product page opened by the key shows as exactly one path entry.
    Acts(QWidget* control, AppModel& model) : m_model(model), m_hadNotice(model.notice().has_value())
    {
        // Only QAbstractButton controls get a spy; for the rest the clicks count as zero.
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            m_clicks = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
        m_model.setPath({});
    }
    int count() const
    {
        // Three effects are added together: clicks the spy saw, entries now on the path, and one
        // if a notice present at construction is gone. The test expects exactly 1, so a control
        // that both clicks and opens a page would count 2.
        return (m_clicks ? int(m_clicks->count()) : 0) + int(m_model.path().size())
            + (m_hadNotice && !m_model.notice() ? 1 : 0);
    }

private:
    AppModel& m_model;
    bool m_hadNotice;
    std::unique_ptr<QSignalSpy> m_clicks;
};

// Every control runs once with Space and once with Return, each time with a fresh model and host
// so nothing carries over between the two keys.
TEST(KeyboardFocusTest, EveryPaintedControlIsReachedShowsItsRingOnlyByKeyboardAndActsOnSpaceAndReturn)
{
    for (const ControlCase& item : controlCases) {
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            SCOPED_TRACE(testing::Message() << item.name << (key == Qt::Key_Space ? " Space" : " Return"));
            auto model = AppModel::demo(Section::library, std::nullopt, false);
            QWidget host;
            auto* column = new QVBoxLayout(&host);
            // The text field comes first in the column so that Tab reaches the control from
            // another stop, the way a keyboard user arrives.
            auto* before = new TextField(&host);
            column->addWidget(before);
            // The control may delete itself when it acts (the notice close button does), and
            // QPointer turns null then, which the checks below rely on.
            QPointer<QWidget> control = item.make(host, *model);
            ASSERT_TRUE(control);
            QWidget* made = control;
            // make may return a widget deep inside a view; walking up to host's direct child puts
            // the whole view in the column.
            while (made->parentWidget() != &host)
                made = made->parentWidget();
            column->addWidget(made);
            showActive(host, {1100, 800});
            before->setFocus(Qt::OtherFocusReason);

            // Taken before the control has the focus, so the comparison below shows the ring
            // changed the pixel rather than the control already being gold there.
            const QRgb unfocused = ringPixel(*control);
            // The loop is capped at 30 presses and stops as soon as the control has the focus; the
            // assert that follows reports when it never does.
            for (int press = 0; press < 30 && QApplication::focusWidget() != control; ++press)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), control) << "Tab never reaches it";
            ASSERT_TRUE(FocusRing::of(control));
            EXPECT_TRUE(FocusRing::of(control)->isShown());
            const QRgb ring = ringPixel(*control);
            EXPECT_TRUE(isGold(ring)) << std::hex << ring;
            EXPECT_NE(ring, unfocused);

            Acts acts(control, *model);
            QTest::keyClick(control, key);
            EXPECT_EQ(acts.count(), 1);
            // When the key removed or hid the control, there is nothing left to click.
            if (!control || !control->isVisible())
                continue; // the notice closed with its button
            // A click takes the ring away, as on every desktop: it shows only for the keyboard.
            model->setPath({});
            // The click lands 3 pixels in from the left, beside the point ringPixel reads.
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(3, control->height() / 2));
            // The click may delete the control as well, so the pointer is checked again.
            if (control) {
                EXPECT_FALSE(FocusRing::of(control)->isShown());
            }
        }
    }
}

// Return on the card's update button starts a demo job, during which the card replaces the button
// with a cancel button; the keyboard focus and its ring must move to that cancel button.
TEST(KeyboardFocusTest, TheKeyboardStaysOnAProductsButtonWhenItsLookChanges)
{
    auto model = AppModel::demo(Section::library, std::nullopt, false);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* card = new ProductCard(*model, model->products().front(), &host);
    column->addWidget(card);
    showActive(host, {400, 400});
    // At most three presses, sent to the host when nothing has the focus yet, to reach the card's
    // update button.
    for (int press = 0; press < 3 && stopName(QApplication::focusWidget()) != "updateButton"; ++press)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &host, Qt::Key_Tab);
    ASSERT_EQ(stopName(QApplication::focusWidget()).toStdString(), "updateButton");
    // The demo's job may end within the key's own events, so the focus is read while the job's look shows,
    // after the card (connected first) has rebuilt its button.
    QString focusWhileCancellable;
    bool ringShown = false;
    // Runs on every jobChanged, but records only the first emission in which the cancel button is
    // visible; afterwards the non-empty string makes it return at once.
    QObject::connect(model.get(), &AppModel::jobChanged, &host, [&] {
        auto* cancel = card->findChild<QWidget*>("cancelButton");
        if (!focusWhileCancellable.isEmpty() || !cancel || !cancel->isVisible())
            return;
        focusWhileCancellable = stopName(QApplication::focusWidget());
        // FocusRing::of can return null, so the ring is looked up before isShown is read.
        ringShown = FocusRing::of(QApplication::focusWidget()) && FocusRing::of(QApplication::focusWidget())->isShown();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // qWaitFor keeps processing events until the handler has recorded a name or its default
    // timeout runs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !focusWhileCancellable.isEmpty(); })) << "the update ran";
    EXPECT_EQ(focusWhileCancellable.toStdString(), "cancelButton");
    EXPECT_TRUE(ringShown);
}

// --- the tab order of each screen -------------------------------------------------------------------------

struct OrderCase {
    const char* screen;
    // Brings the model to the screen under test before the Tab walk.
    std::function<void(AppModel&)> go;
    // One full round of stop names, starting at the first stop Tab gives after the focus is
    // cleared.
    QStringList expected;
};

TEST(KeyboardFocusTest, TabFollowsTheReadingOrderOfTheMainWindow)
{
    const QStringList sidebar{"sidebarRow:library", "sidebarRow:updates", "sidebarRow:discover", "accountButton"};
    const QStringList toolbar{"searchField", "refreshButton"};
    const OrderCase cases[] = {
        {"library", [](AppModel&) {}, sidebar + toolbar + QStringList{"productCard:tormelin", "updateButton"}},
        {"discover", [](AppModel& model) { model.navigate(Section::discover); },
         sidebar + toolbar
             + QStringList{"updateButton", "learnMoreButton", "productCard:tormelin", "updateButton",
                           "productCard:vellisant"}},
        {"updates", [](AppModel& model) { model.navigate(Section::updates); },
         sidebar + toolbar + QStringList{"checkNowButton", "updateRow:tormelin", "updateButton"}},
        {"account", [](AppModel& model) { model.navigate(Section::account); },
         sidebar + toolbar
             + QStringList{"signOutButton", "ownedProductRow:tormelin", "updateButton", "changeInSettingsButton"}},
        {"product page", [](AppModel& model) { model.setPath({"tormelin"}); },
         sidebar + QStringList{"backButton"} + toolbar
             + QStringList{"updateButton", "revealButton", "productMenuButton", "revealItemButton",
                           "revealItemButton"}},
        // The banner is read last, also when the page under it was made after it.
        {"notice over a later page",
         [](AppModel& model) {
             // Processing events here lets the banner be built before the Updates page, so this
             // case shows that the banner comes last whatever the order of creation.
             model.setNotice(Notice::info("Installed"));
             QApplication::processEvents();
             model.navigate(Section::updates);
         },
         sidebar + toolbar + QStringList{"checkNowButton", "updateRow:tormelin", "updateButton", "noticeCloseButton"}},
    };
    for (const OrderCase& item : cases) {
        SCOPED_TRACE(item.screen);
        auto model = AppModel::demo(Section::library, std::nullopt, false);
        RootView root(*model);
        showActive(root, {1220, 800});
        item.go(*model);
        QApplication::processEvents();
        // Clearing the focus and then pressing Tab on the root makes the walk start at the first
        // stop of the chain.
        QApplication::focusWidget()->clearFocus();
        QTest::keyClick(&root, Qt::Key_Tab);
        // Round once and back to the start.
        const QStringList stops = tabStops(int(item.expected.size()));
        // The round must come back to its start: the library case lists 8 stops, so tabStops(8)
        // returns 9 names, the last being sidebarRow:library again.
        EXPECT_EQ(line(stops), line(item.expected + QStringList{item.expected.front()}));
    }
}

TEST(KeyboardFocusTest, TabFollowsTheReadingOrderOfTheSignInForm)
{
    // The last argument puts the demo on the sign-in form, so the window holds only that form.
    auto model = AppModel::demo(Section::library, std::nullopt, true);
    SignInView form(*model);
    showActive(form, {720, 640});
    // With both fields empty the submit button is left out of the chain, so two presses go from
    // the e-mail field to the mode button.
    EXPECT_EQ(line(tabStops(2)), line(QStringList{"emailField", "passwordField", "modeButton"}))
        << "the button waits for the fields";
    QTest::keyClicks(form.field(SignInView::Field::email), "ada@example.com");
    QTest::keyClicks(form.field(SignInView::Field::password), "secret-1");
    // Typing moved the focus, so it is set back on the e-mail field to start the next round at the
    // same place.
    form.field(SignInView::Field::email)->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(line(tabStops(4)),
              line(QStringList{"emailField", "passwordField", "submitButton", "modeButton", "emailField"}));
    // Return on the mode button switches the form to creating an account, which adds a name field
    // at the top; the name is empty, so submit drops out again.
    QTest::keyClick(form.modeButton(), Qt::Key_Return);
    EXPECT_TRUE(form.form().creatingAccount) << "Return on the link is the link's";
    EXPECT_EQ(line(tabStops(4)),
              line(QStringList{"nameField", "emailField", "passwordField", "modeButton", "nameField"}));
    QTest::keyClicks(form.field(SignInView::Field::name), "Ada");
    EXPECT_EQ(line(tabStops(5)),
              line(QStringList{"nameField", "emailField", "passwordField", "submitButton", "modeButton", "nameField"}));
}

TEST(KeyboardFocusTest, TabReadsTheSettingsTabsBeforeTheirPane)
{
    auto model = AppModel::demo(Section::library, std::nullopt, false);
    SettingsView settings(*model);
    showActive(settings, {SettingsView::fixedWidth, 540});
    const QStringList formatRow{"formatSwitch", "chooseButton"};
    // The locations pane is open at first: its tab, then a format switch and a choose button for
    // each location row, so the expected list grows with the number of rows.
    QStringList locations{"settingsTab"};
    for (std::size_t row = 0; row < settings.locations()->rows().size(); ++row)
        locations += formatRow;
    // With two rows there are 5 stops, and tabStops(5) returns 6 names ending on settingsTab
    // again.
    EXPECT_EQ(line(tabStops(int(locations.size()))), line(locations + QStringList{"settingsTab"}));
    // The tabs are one stop, the selected one; the arrows move between them.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(settings.currentPane(), SettingsView::Pane::general);
    EXPECT_EQ(line(tabStops(3)), line(QStringList{"settingsTab", "updatesSwitch", "signOutButton", "settingsTab"}));
}

// --- the menu bar -----------------------------------------------------------------------------------------

// The bar's keyboard mode, entered from a stop of the page (or from none), left by a click in the window. Where
// the click opens another page, which of its stops takes the focus is the page's own affair: only the page is named.
struct MenuBarCase {
    const char* name;
    std::function<void(QMenuBar&)> enter; // the bar's menu closes with Escape after it
    const char* focused;                  // the stop that has the focus before, or none
    const char* clicked;                  // what the click lands on
    const char* afterClick;               // the stop that has the focus after the click, or null: see `page`
    const char* afterTab;                 // the same after a Tab
    const char* page;                     // where both are null, the page that holds the focus after each
};

// Alt carries its own modifier, as a real press does, so the menu bar enters its keyboard mode.
void pressAlt() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier); }

// Whether the focus is on a stop within the widget named `page`.
bool focusIsIn(QWidget& window, const char* page)
{
    // False when the named widget is missing or hidden or when nothing has the focus; otherwise
    // true only for a focus widget strictly inside it.
    auto* holder = window.findChild<QWidget*>(page);
    return holder && holder->isVisible() && QApplication::focusWidget()
        && holder->isAncestorOf(QApplication::focusWidget());
}

TEST(KeyboardFocusTest, AClickInTheWindowEndsTheMenuBarsKeyboardModeAndTabGoesOnInThePage)
{
    // Alt enters the bar's keyboard mode and Down opens the active menu; the Escape sent later
    // closes it and leaves the bar focused.
    const auto altDown = [](QMenuBar&) {
        pressAlt();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    };
    // Clicks the centre of the second menu title, which opens that menu.
    const auto clickView = [](QMenuBar& bar) {
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(bar.actions()[1]).center());
    };
    // Clicking the featured name restores the stop focused before the bar took over and Tab moves
    // on to the card; clicking a product card opens its page, so only that page is checked. With
    // no stop before, nothing has the focus after the click and Tab starts at the first sidebar
    // row.
    const MenuBarCase cases[] = {
        {"Alt, Down", altDown, "learnMoreButton", "featuredName", "learnMoreButton", "productCard:tormelin", nullptr},
        {"a title's click", clickView, "learnMoreButton", "featuredName", "learnMoreButton", "productCard:tormelin",
         nullptr},
        {"Alt alone", [](QMenuBar&) { pressAlt(); }, "learnMoreButton", "featuredName", "learnMoreButton",
         "productCard:tormelin", nullptr},
        {"a click that opens a product", clickView, "learnMoreButton", "productCard", nullptr, nullptr,
         "productDetailView"},
        {"no stop before", altDown, nullptr, "featuredName", "<none>", "sidebarRow:library", nullptr},
    };
    for (const MenuBarCase& item : cases) {
        SCOPED_TRACE(item.name);
        auto model = AppModel::demo(Section::discover, std::nullopt, false);
        QMainWindow window;
        auto* root = new RootView(*model);
        window.setCentralWidget(root);
        // The two callbacks do nothing here; fill puts the commands' menus on the window's bar.
        AppCommands commands(*model, {[] {}, [] {}});
        commands.fill(window.menuBar());
        QMenuBar* bar = window.menuBar();
        showActive(window, {1220, 800});
        if (item.focused) {
            QWidget* stop = root->findChild<QWidget*>(item.focused);
            ASSERT_TRUE(stop);
            // TabFocusReason makes the stop count as reached by the keyboard, as before a user
            // presses Alt.
            stop->setFocus(Qt::TabFocusReason);
        } else if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }

        item.enter(*bar);
        // Whatever menu the entry step left open is closed, so the bar itself must hold the focus
        // with an active action.
        if (QWidget* menu = QApplication::activePopupWidget())
            QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(bar->hasFocus()) << "Qt's keyboard mode";
        ASSERT_TRUE(bar->activeAction());

        QWidget* target = root->findChild<QWidget*>(item.clicked);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        EXPECT_EQ(bar->activeAction(), nullptr);
        // The click may open another page and delete the stop that took the focus, so a QPointer
        // keeps the comparison below from reading a dead widget.
        const QPointer<QWidget> clickedTo = QApplication::focusWidget();
        if (item.afterClick) {
            EXPECT_EQ(stopName(clickedTo).toStdString(), item.afterClick);
        } else {
            EXPECT_TRUE(focusIsIn(window, item.page)) << stopName(clickedTo).toStdString();
        }

        // In the case with no stop before, nothing has the focus after the click, so Tab goes to
        // the window.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        EXPECT_EQ(bar->activeAction(), nullptr);
        if (item.afterTab) {
            EXPECT_EQ(stopName(QApplication::focusWidget()).toStdString(), item.afterTab);
        } else {
            EXPECT_TRUE(focusIsIn(window, item.page)) << stopName(QApplication::focusWidget()).toStdString();
            EXPECT_NE(QApplication::focusWidget(), clickedTo.data()) << "Tab moves on";
        }
        // In every case the stop reached by Tab must show its ring, since Tab is the keyboard
        // again.
        const FocusRing* ring = FocusRing::of(QApplication::focusWidget());
        EXPECT_TRUE(ring && ring->isShown());
    }
}

} // namespace
} // namespace virodo
