/*
 * Tests the shell around the pages: the connection line's texts and how it fits in each holder,
 * the sidebar's numbers, brand and rows, the account footer, the menus and shortcuts, the main
 * view's search rule, page reuse and refresh button, the notice banner, and the root view's
 * screens, scroll bars and animations. Pure rules such as ConnectionLine::text,
 * SidebarView::trailing, AppCommands::enabled and MainView::searchMovesToDiscover are checked
 * against case tables. Widget tests run over ShellViewTest, which signs in to the model fixture's
 * fake service. They show a view, drive it by QTest clicks and keys or by model calls, and then
 * read geometry, properties, menu contents or grabbed pixels.
 */
#include <cmath>
#include <memory>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/controls/ActivityIndicator.h"
#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Panel.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"
#include "RuvaviRA/ui/settings/SettingsView.h"
#include "RuvaviRA/ui/shell/AppCommands.h"
#include "RuvaviRA/ui/shell/Avatar.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/NoticeView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "RuvaviRA/ui/shell/SidebarView.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/Theme.h"
#include "model/ModelFixture.h"
#include "ui/controls/InkColumns.h"

namespace virodo {
namespace {

using Section = AppModel::Section;
using Phase = AppModel::Phase;

// The views over a real model, signed in to the fake service with two products, the first one held.
class ShellViewTest : public testing::ModelTest {
protected:
    // The library is served before the sign-in so that the sign-in loads it; the fixture's model
    // is returned.
    AppModel& signedIn()
    {
        serveLibrary();
        signIn();
        return *model;
    }
};

// findChildren searches all descendants, so this returns every widget of type T with that object
// name, however deep.
template <class T>
std::vector<T*> children(QWidget& parent, const char* name)
{
    std::vector<T*> found;
    for (T* child : parent.findChildren<T*>(QString::fromLatin1(name)))
        found.push_back(child);
    return found;
}

// The first row for the section, or null when the sidebar has none, as for the account section.
SidebarRow* row(QWidget& parent, Section section)
{
    for (SidebarRow* candidate : parent.findChildren<SidebarRow*>()) {
        if (candidate->section() == section)
            return candidate;
    }
    return nullptr;
}

// --- the connection line ----------------------------------------------------------------------------------

TEST_F(ShellViewTest, ConnectionLineTexts)
{
    using Connection = AppModel::Connection;
    const ServerEnvironment production(ServerEnvironment::Kind::production, "https://accounts.quillmoor.example");
    const ServerEnvironment development(ServerEnvironment::Kind::development, "http://127.0.0.1:8787");
    const ServerEnvironment custom = ServerEnvironment::custom("https://plugins.example.org/api/");
    // A host with a non-ASCII letter; the expected texts show it in its ASCII-compatible form.
    const ServerEnvironment customPort = ServerEnvironment::custom("http://b\u00FCcher.example:9000");
    struct Case {
        Connection connection;
        const ServerEnvironment& server;
        bool compact;
        const char* expected;
    };
    // By the table, an unknown connection reads like an online one, and the compact offline text
    // is the same for every kind of server.
    const Case cases[] = {
        {Connection::online, production, false, "Quillmoor \u00B7 connected"},
        {Connection::unknown, production, false, "Quillmoor \u00B7 connected"},
        {Connection::online, production, true, "Connected"},
        {Connection::offline, production, false, "Can't reach Quillmoor (accounts.quillmoor.example)."},
        {Connection::offline, production, true, "Offline \u00B7 saved library"},
        {Connection::online, development, false, "Development server \u00B7 127.0.0.1:8787"},
        {Connection::unknown, development, true, "Development server"},
        {Connection::offline, development, false,
         "The development server is not running. Start it with scripts/dev-server.sh."},
        {Connection::offline, development, true, "Offline \u00B7 saved library"},
        {Connection::online, custom, false, "plugins.example.org \u00B7 plugins.example.org"},
        {Connection::online, custom, true, "plugins.example.org"},
        {Connection::offline, custom, false, "Can't reach plugins.example.org (plugins.example.org)."},
        {Connection::offline, custom, true, "Offline \u00B7 saved library"},
        {Connection::online, customPort, false, "xn--bcher-kva.example \u00B7 xn--bcher-kva.example:9000"},
        {Connection::offline, customPort, false, "Can't reach xn--bcher-kva.example (xn--bcher-kva.example:9000)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionLine::text(c.connection, c.server, c.compact).toStdString(), c.expected)
            << c.server.baseURL << " " << int(c.connection) << " " << c.compact;
}

// The full line in each window that shows it, at the main window's size in the tests and at the least it allows:
// all it wraps to shows whole, within its holder's room.
class FullConnectionLineTest : public ShellViewTest {
protected:
    // For each of five places it starts the model unreachable, builds the window, finds the full
    // connection line and checks its text. The line must wrap to two lines when asked, get at
    // least the height its width needs, lie inside every ancestor and inside any panel's padding,
    // and show its first row of lettering below its top edge.
    void expectWholeInEachHolder(const AppSettings& settings, const std::string& shown, bool wrapsEverywhere)
    {
        enum class Holder { signInForm, accountPage, serverSettings };
        struct Place {
            const char* name;
            Holder holder;
            QSize window; // the settings window has a width of its own
        };
        const Place places[] = {
            {"the sign-in form", Holder::signInForm, {1220, 800}},
            {"the sign-in form in the smallest window", Holder::signInForm, {980, 640}},
            {"the account page", Holder::accountPage, {1220, 800}},
            {"the account page in the smallest window", Holder::accountPage, {980, 640}},
            {"the settings' server pane", Holder::serverSettings, {}},
        };
        for (const auto& place : places) {
            SCOPED_TRACE(place.name);
            // The second argument is false only for the sign-in form.
            ASSERT_TRUE(startUnreachable(settings, place.holder != Holder::signInForm));
            model->navigate(Section::account);
            std::unique_ptr<QWidget> window;
            // The settings view keeps its own size, which is why that place has no window size.
            if (place.holder == Holder::serverSettings) {
                auto pane = std::make_unique<SettingsView>(*model);
                pane->showPane(SettingsView::Pane::server);
                window = std::move(pane);
            } else {
                window = std::make_unique<RootView>(*model);
                window->resize(place.window);
            }
            window->show();
            QApplication::processEvents();

            // The full form, not the sidebar's.
            ConnectionLine* line = nullptr;
            // The full form is the visible line that has a height for its width; the last such
            // line found is the one checked.
            for (auto* candidate : window->findChildren<ConnectionLine*>())
                if (candidate->isVisible() && candidate->hasHeightForWidth())
                    line = candidate;
            ASSERT_TRUE(line);
            EXPECT_EQ(line->text().toStdString(), shown);
            if (wrapsEverywhere) {
                // Wrapping shows as more height at its width than its one-line hint asks for.
                EXPECT_GT(line->heightForWidth(line->width()), line->sizeHint().height()) << "two lines";
            }
            EXPECT_GE(line->height(), line->heightForWidth(line->width()));
            // Every ancestor up to the window must hold the line whole, not only its direct
            // parent.
            for (QWidget* holder = line->parentWidget(); holder; holder = holder->parentWidget()) {
                const QRect onHolder(line->mapTo(holder, QPoint()), line->size());
                EXPECT_TRUE(holder->rect().contains(onHolder)) << "cut by " << holder->metaObject()->className();
                if (auto* panel = qobject_cast<Panel*>(holder)) {
                    // The padding is truncated to whole pixels and taken off all four sides.
                    const int padding = int(panel->padding());
                    EXPECT_TRUE(panel->rect().marginsRemoved({padding, padding, padding, padding}).contains(onHolder))
                        << "within the panel's padding";
                }
            }

            // As painted: the lines stand centred, so a line too low cuts the lettering at its top edge too, which
            // the ascent keeps clear of when they are whole (descenders may reach the last row).
            const QImage shot = window->grab().toImage();
            const int dot = 16; // the dot and its glow, left of the text
            // The line's rectangle in window coordinates, starting 16 pixels right of its origin
            // so that the dot's glow is not read as lettering.
            const QRect painted(line->mapTo(window.get(), QPoint(dot, 0)), line->size() - QSize(dot, 0));
            // firstInkRow returns -1 when the area has no ink at all, which the assert reports.
            const int lettering = testing::firstInkRow(shot, painted);
            ASSERT_NE(lettering, -1);
            // Lettering cut at the top would put ink on the area's very first row, so the first
            // ink must lie strictly below it.
            EXPECT_GT(lettering, painted.top()) << "the first line's lettering is cut";
        }
    }
};

TEST_F(FullConnectionLineTest, ALongHostOnTwoLinesShowsWholeInEachHolder)
{
    // A name under .localhost is refused at once, with no name server asked.
    const std::string host =
        "plugins-for-every-studio-in-the-building-and-the-one-next-door.staging.quillmoor.localhost";
    // Port 1 on that host gives the expected text, with host and port together in the brackets.
    expectWholeInEachHolder(testing::customSettings(home.home(), "http://" + host + ":1"),
                            "Can't reach " + host + " (" + host + ":1).", true);
}

TEST_F(FullConnectionLineTest, TheDevelopmentServersAdviceShowsWholeInEachHolder)
{
    AppSettings development(home.home());
    development.server = ServerEnvironment::Kind::development;
    // startUnreachable fails when a server answers, and then the advice is never shown, so the
    // test is skipped.
    if (!startUnreachable(development, false))
        GTEST_SKIP() << "a development server answers on this machine";
    expectWholeInEachHolder(development, "The development server is not running. Start it with scripts/dev-server.sh.",
                            false);
}

// --- the sidebar and its footer ---------------------------------------------------------------------------

TEST_F(ShellViewTest, SidebarTrailingNumbers)
{
    using Kind = SidebarView::Trailing::Kind;
    struct Case {
        std::optional<int> count;
        int badge;
        SidebarView::Trailing expected;
    };
    // By the table, a badge above zero wins over any count, a count shows only when above zero,
    // and otherwise the row has no trailing number.
    const Case cases[] = {
        {std::nullopt, 0, {}},    {0, 0, {}},
        {4, 0, {Kind::count, 4}}, {std::nullopt, 3, {Kind::badge, 3}},
        {7, 2, {Kind::badge, 2}}, {7, 0, {Kind::count, 7}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarView::trailing(c.count, c.badge), c.expected) << c.count.value_or(-1) << "/" << c.badge;
}

TEST_F(ShellViewTest, SidebarBrandSitsSixUnderTheTopWithTwentyBelow)
{
    AppModel& app = signedIn();
    SidebarView sidebar(app);
    sidebar.resize(240, 700);
    sidebar.show();
    QApplication::processEvents();

    auto* brand = sidebar.findChild<QWidget*>(QStringLiteral("sidebarBrand"));
    ASSERT_NE(brand, nullptr);
    const Wordmark wordmark(104, true);
    // The brand's row is the taller of 26 and the wordmark's height, rounded up: a wordmark 22.4
    // high gives 26, one 27.2 high gives 28; the brand is then 6 + row + 20 high.
    const int row = int(std::ceil(std::max<qreal>(26, wordmark.size().height())));
    EXPECT_EQ(brand->geometry(), QRect(0, 0, 240, 6 + row + 20));
    const auto* heading = sidebar.findChild<QLabel*>(QStringLiteral("sidebarHeading"));
    EXPECT_EQ(heading->mapTo(&sidebar, QPoint()).y(), brand->height()) << "the list starts where the brand's 20 end";

    // The ink: from the monogram 18 in from the left to the wordmark 10 beyond it, the tallest of them from
    // 6 down, and the word's row of gold at the foot.
    QImage ink(brand->size(), QImage::Format_ARGB32_Premultiplied);
    // A transparent start means only pixels the brand paints have alpha.
    ink.fill(Qt::transparent);
    brand->render(&ink, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect inked;
    // The bounding box of every pixel with alpha above 60.
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(ink.pixel(x, y)) > 60)
                inked |= QRect(x, y, 1, 1);
    // Within a tolerance: left edge between 18 and 20, top between 6 and 11, bottom within 5 above
    // the foot of the row.
    EXPECT_GE(inked.left(), 18);
    EXPECT_LE(inked.left(), 18 + 2);
    EXPECT_LE(inked.right(), 18 + Monogram(26).size().width() + 10 + 104);
    EXPECT_GE(inked.top(), 6);
    EXPECT_LE(inked.top(), 6 + 5);
    EXPECT_LT(inked.bottom(), 6 + row);
    EXPECT_GE(inked.bottom(), 6 + row - 5);
}

TEST_F(ShellViewTest, SidebarRowsFollowTheModel)
{
    AppModel& app = signedIn();
    SidebarView sidebar(app);
    sidebar.resize(240, 700);
    sidebar.show();

    using Kind = SidebarView::Trailing::Kind;
    // The library row counts the products ProductState lists for the library, so a change in that
    // rule moves the expected number with it.
    EXPECT_EQ(row(sidebar, Section::library)->trailing(),
              (SidebarView::Trailing{Kind::count, int(ProductState::libraryProducts(app.library()).size())}));
    EXPECT_EQ(row(sidebar, Section::updates)->trailing(), SidebarView::Trailing{}) << "no update pending";
    EXPECT_EQ(row(sidebar, Section::discover)->trailing(), SidebarView::Trailing{});
    EXPECT_EQ(row(sidebar, Section::account), nullptr) << "the footer opens the account";
    EXPECT_TRUE(row(sidebar, Section::library)->isSelected());

    // A click selects through the model: the section changes and the rows follow it.
    QTest::mouseClick(row(sidebar, Section::updates), Qt::LeftButton);
    EXPECT_EQ(app.section(), Section::updates);
    EXPECT_TRUE(row(sidebar, Section::updates)->isSelected());
    EXPECT_FALSE(row(sidebar, Section::library)->isSelected());
    EXPECT_TRUE(row(sidebar, Section::updates)->isChecked()) << "the selected trait";
    EXPECT_FALSE(row(sidebar, Section::library)->isChecked());

    // The row of the section shown closes an open product page.
    app.setPath({app.products().front().id});
    QTest::mouseClick(row(sidebar, Section::updates), Qt::LeftButton);
    EXPECT_EQ(app.section(), Section::updates);
    EXPECT_TRUE(app.path().empty());
    EXPECT_TRUE(row(sidebar, Section::updates)->isChecked());

    // The account has no sidebar row; the footer button stands for it and shows it highlighted
    // when open.
    auto* footer = sidebar.findChild<AccountButton*>();
    ASSERT_NE(footer, nullptr);
    EXPECT_FALSE(footer->isHighlighted());
    QTest::mouseClick(footer, Qt::LeftButton);
    EXPECT_EQ(app.section(), Section::account);
    EXPECT_TRUE(footer->isHighlighted());
    EXPECT_EQ(footer->name().toStdString(), app.account()->name);
    EXPECT_EQ(footer->initials().toStdString(), app.account()->initials());

    // A narrow footer shortens the e-mail in the middle, keeping both of its ends.
    const QString fullEmail = footer->email();
    EXPECT_EQ(footer->shownEmail(), fullEmail);
    // 110 pixels is too narrow for the full address, which forces the middle to be shortened.
    footer->setFixedWidth(110);
    const QString shown = footer->shownEmail();
    ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The text before the ellipsis must begin the address and the text after it must end it, with
    // something on both sides.
    EXPECT_TRUE(fullEmail.startsWith(shown.section(QChar(0x2026), 0, 0)));
    EXPECT_TRUE(fullEmail.endsWith(shown.section(QChar(0x2026), 1)));
    EXPECT_FALSE(shown.startsWith(QChar(0x2026)));
    EXPECT_FALSE(shown.endsWith(QChar(0x2026)));
}

TEST_F(ShellViewTest, AccountFooterLines)
{
    const auto account = [](const char* name, const char* address) {
        // Each account has the same id and a default timestamp; only the name and the address
        // vary.
        return Account{"a1", name, address, Timestamp()};
    };
    using Lines = AccountButton::Lines;
    struct Case {
        std::optional<Account> account;
        Lines expected;
    };
    // With no account the footer shows "?" and "Account"; an empty or blank name keeps its text,
    // and the initial then comes from the address.
    const Case cases[] = {
        {std::nullopt, {"?", "Account", ""}},
        {account("Ada Lovelace", "ada@example.com"), {"AL", "Ada Lovelace", "ada@example.com"}},
        {account("", "ada@example.com"), {"A", "", "ada@example.com"}},
        {account("  ", "zed@example.com"), {"Z", "  ", "zed@example.com"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountButton::lines(c.account), c.expected) << (c.account ? c.account->name : "(none)");
}

TEST_F(ShellViewTest, AvatarRingAndLettering)
{
    // The border grows from 1 to 2 between sizes 30 and 60; the font size at 60 is 0.38 of the
    // size.
    EXPECT_DOUBLE_EQ(Avatar::borderWidth(30), 1);
    EXPECT_DOUBLE_EQ(Avatar::borderWidth(12), 1);
    EXPECT_DOUBLE_EQ(Avatar::borderWidth(60), 2);
    EXPECT_DOUBLE_EQ(Avatar::fontSize(60), 22.8);
}

TEST_F(ShellViewTest, TheDemosPendingUpdateShowsAsABadgeAndEnablesUpdateAll)
{
    // Both signed in and signed out, the demo's pending updates show as a badge with their number.
    for (const bool signedOut : {false, true}) {
        const auto demo = AppModel::demo(Section::updates, std::nullopt, signedOut);
        const auto updates = ProductState::updates(demo->library());
        ASSERT_FALSE(updates.empty());
        SidebarView sidebar(*demo);
        using Kind = SidebarView::Trailing::Kind;
        EXPECT_EQ(row(sidebar, Section::updates)->trailing(),
                  (SidebarView::Trailing{Kind::badge, int(updates.size())}));
        EXPECT_TRUE(row(sidebar, Section::updates)->isSelected());
        // "Update All" follows the list alone, whatever the phase.
        AppCommands commands(*demo, {[] {}, [] {}});
        EXPECT_TRUE(commands.updateAllAction()->isEnabled()) << signedOut;
        // Signing out is allowed only when the demo is signed in.
        EXPECT_EQ(commands.signOutAction()->isEnabled(), !signedOut);
    }
}

// --- the menus ---------------------------------------------------------------------------------------------

TEST_F(ShellViewTest, MenuEnabledStates)
{
    using Enabled = AppCommands::Enabled;
    // By the table, the first and fourth flags are true only when signed in, the second only when
    // signed in and not refreshing, and the third follows the presence of updates in every phase.
    struct Case {
        Phase phase;
        bool refreshing;
        bool updates;
        Enabled expected;
    };
    const Case cases[] = {
        {Phase::starting, false, false, {false, false, false, false}},
        {Phase::signedOut, false, false, {false, false, false, false}},
        {Phase::signedOut, false, true, {false, false, true, false}},
        {Phase::starting, true, true, {false, false, true, false}},
        {Phase::signedIn, false, false, {true, true, false, true}},
        {Phase::signedIn, true, false, {true, false, false, true}},
        {Phase::signedIn, true, true, {true, false, true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCommands::enabled(c.phase, c.refreshing, c.updates), c.expected)
            << int(c.phase) << c.refreshing << c.updates;
}

TEST_F(ShellViewTest, MenusAndShortcutsReachTheModelFromEveryWindow)
{
    AppModel& app = signedIn();
    int settingsOpened = 0;
    QMainWindow window;
    // A second top-level window gets only the shortcuts, not the menus, so the keys are shown to
    // work outside the main window.
    QWidget other(nullptr, Qt::Window);
    // The first callback counts how often settings are opened; the second does nothing here.
    AppCommands commands(app, {[&] { ++settingsOpened; }, [] {}});
    commands.fill(window.menuBar());
    commands.addShortcutsTo(&other);

    QStringList menus;
    for (QAction* menu : window.menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, (QStringList{"File", "View", "Plugins"}));
    // The bar and its menus in the theme's font and colours.
    EXPECT_EQ(window.menuBar()->style(), &ThemeStyle::shared());
    EXPECT_EQ(window.menuBar()->font(), ThemeStyle::menuFont());
    for (QAction* menu : window.menuBar()->actions()) {
        EXPECT_EQ(menu->menu()->style(), &ThemeStyle::shared()) << menu->text().toStdString();
        EXPECT_EQ(menu->menu()->palette().color(QPalette::WindowText), Theme::text());
    }
    const QString divider = QStringLiteral("---");
    // "---" in these lists stands for a separator, matching what the loop below writes for one.
    const QStringList items[] = {
        {"Settings\u2026", divider, "Quit"},
        {"My Plugins", "Discover", "Updates", "Account", divider, "Full Screen"},
        {"Check for Updates", "Update All", divider, "Sign Out"},
    };
    // The index pairs each menu on the bar with the expected items at the same position.
    for (qsizetype index = 0; index < window.menuBar()->actions().size(); ++index) {
        QStringList shown;
        for (QAction* item : window.menuBar()->actions()[index]->menu()->actions())
            shown.append(item->isSeparator() ? divider : item->text());
        EXPECT_EQ(shown, items[index]) << menus[index].toStdString();
    }
    EXPECT_EQ(commands.sectionAction(Section::updates)->shortcut(), QKeySequence(QStringLiteral("Ctrl+3")));
    EXPECT_EQ(commands.checkForUpdatesAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(commands.updateAllAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+U")));
    EXPECT_TRUE(commands.sectionAction(Section::updates)->isEnabled());
    // Update All is enabled exactly when the library has updates.
    EXPECT_EQ(commands.updateAllAction()->isEnabled(), !ProductState::updates(app.library()).empty());

    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    // Ctrl+3 pressed in the other window reaches the model and opens Updates.
    QTest::keyClick(&other, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(app.section(), Section::updates);
    // Ctrl+Comma runs the settings callback, so the counter goes from 0 to 1.
    QTest::keyClick(&other, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsOpened, 1);
    // Full screen is the main window's own: it turns on and off there, and another window leaves it alone.
    commands.fullScreenAction()->trigger();
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_FALSE(other.isFullScreen());
    commands.fullScreenAction()->trigger();
    EXPECT_FALSE(window.isFullScreen());
    // The full-screen action is never added to the other window, so its shortcut cannot act there.
    EXPECT_FALSE(other.actions().contains(commands.fullScreenAction()));

    app.signOut();
    // Signing out is asynchronous, so events run until the phase changes.
    ASSERT_TRUE(testing::processUntil([&] { return app.phase() == Phase::signedOut; }));
    for (const Section section : AppModel::allSections)
        EXPECT_FALSE(commands.sectionAction(section)->isEnabled());
    EXPECT_FALSE(commands.checkForUpdatesAction()->isEnabled());
    EXPECT_FALSE(commands.signOutAction()->isEnabled());
    QTest::keyClick(&other, Qt::Key_1, Qt::ControlModifier);
    // The section stays Updates's successor library only if Ctrl+1 is ignored; a working key would
    // leave it at library too, so this checks the key did not fail by another path.
    EXPECT_EQ(app.section(), Section::library) << "signed out, the keys do nothing";
}

// --- the main view -----------------------------------------------------------------------------------------

TEST_F(ShellViewTest, SearchRule)
{
    struct Case {
        Section section;
        const char* text;
        bool moves;
    };
    // By the table, text moves to Discover only from Updates or Account and only when it is not
    // empty, even a single space; My Plugins and Discover never move.
    const Case cases[] = {
        {Section::updates, "a", true},       {Section::account, "a", true}, {Section::updates, " ", true},
        {Section::updates, "", false},       {Section::account, "", false}, {Section::library, "delay", false},
        {Section::discover, "delay", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainView::searchMovesToDiscover(c.section, c.text), c.moves)
            << int(c.section) << " '" << c.text << "'";
}

TEST_F(ShellViewTest, MainViewFollowsSectionPathAndSearch)
{
    AppModel& app = signedIn();
    MainView view(app);
    view.resize(1220, 760);
    view.show();
    QSignalSpy titles(&view, &MainView::titleChanged);
    auto* search = view.findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search plugins"));
    EXPECT_EQ(view.currentPage()->objectName(), QStringLiteral("sectionPage"));
    EXPECT_EQ(view.title(), QStringLiteral("My Plugins"));

    const std::string first = app.products().at(0).id;
    const std::string second = app.products().at(1).id;
    // Two products deep, the second's page is on top and names the window.
    app.setPath({first, second});
    EXPECT_EQ(view.productPages(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(view.currentPage()->property("productId").toString().toStdString(), second);
    EXPECT_EQ(view.title(), QString::fromStdString(app.products().at(1).name)) << "the product on top names the window";
    EXPECT_EQ(titles.last().at(0).toString(), view.title());
    QWidget* firstPage = view.currentPage();
    auto* back = view.findChild<QAbstractButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(app.path(), std::vector<std::string>{first});
    EXPECT_EQ(view.currentPage()->property("productId").toString().toStdString(), first);
    // firstPage held the page on top before the back click, the second product's, so this checks
    // that another page is now shown.
    EXPECT_NE(view.currentPage(), firstPage);

    // Typing in My Plugins keeps the section and the page; in Updates it moves to Discover.
    QTest::keyClicks(search, "d");
    EXPECT_EQ(app.searchText(), "d");
    EXPECT_EQ(app.section(), Section::library);
    EXPECT_EQ(app.path(), std::vector<std::string>{first});
    EXPECT_EQ(view.title(), QString::fromStdString(app.products().at(0).name));
    app.navigate(Section::updates);
    EXPECT_EQ(view.title(), QStringLiteral("Updates"));
    EXPECT_EQ(titles.last().at(0).toString(), QStringLiteral("Updates"));
    EXPECT_EQ(app.searchText(), "d") << "choosing a section keeps the text";
    EXPECT_EQ(app.section(), Section::updates);
    app.setPath({first});
    // Backspace empties the field, and empty text never moves the section.
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(app.section(), Section::updates) << "clearing never moves";
    // Typing while in Updates moves to Discover and closes the open product page.
    QTest::keyClicks(search, "de");
    EXPECT_EQ(app.section(), Section::discover);
    EXPECT_TRUE(app.path().empty());
    EXPECT_EQ(view.currentPage()->property("section").toString(), QStringLiteral("discover"));
    app.navigate(Section::updates);
    // Deleting one of "de" leaves "d", which is not empty, so the rule moves to Discover again.
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(app.searchText(), "d");
    EXPECT_EQ(app.section(), Section::discover) << "deleting a character moves while some text remains";
    EXPECT_EQ(titles.last().at(0).toString(), QStringLiteral("Discover"));

    // The model's text reaches the field without running the rule.
    app.navigate(Section::account);
    app.setSearchText("x");
    EXPECT_EQ(search->text(), QStringLiteral("x"));
    EXPECT_EQ(app.section(), Section::account);

    // The refresh button is enabled and at rest while no reload runs.
    auto* refresh = view.findChild<RefreshButton*>(QStringLiteral("refreshButton"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("Check for new plugins and updates (Ctrl+R)"));
    EXPECT_FALSE(refresh->isSpinning());
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(ShellViewTest, EachSectionsPageIsBuiltOnceAndKeptAcrossVisits)
{
    AppModel& app = signedIn();
    MainView view(app);
    view.resize(1220, 760);
    view.show();
    QWidget* library = view.currentPage();
    // Marked, so that a page built again would show by lacking the mark.
    library->setProperty("visit", 1);
    app.navigate(Section::discover);
    QWidget* discover = view.currentPage();
    EXPECT_EQ(discover->property("section").toString(), QStringLiteral("discover"));
    discover->setProperty("visit", 1);
    app.navigate(Section::library);
    EXPECT_EQ(view.currentPage()->property("visit"), 1);
    app.navigate(Section::discover);
    EXPECT_EQ(view.currentPage()->property("visit"), 1);
    EXPECT_EQ(view.currentPage()->property("section").toString(), QStringLiteral("discover"));
    app.setPath({app.products().at(0).id});
    app.setPath({});
    EXPECT_EQ(view.currentPage()->property("visit"), 1) << "a product page opened over it leaves it";
    app.navigate(Section::updates);
    view.currentPage()->setProperty("visit", 1);
    // Reads the subtitle label of whichever page is current when called.
    const auto subtitle = [&] { return view.currentPage()->findChild<QLabel*>("pageSubtitle")->text(); };
    const QString checkedFirst = subtitle();
    app.navigate(Section::account);
    // Four sections, each with one page, whatever the number of visits.
    EXPECT_EQ(children<QWidget>(view, "sectionPage").size(), 4u) << "one page per section, however many visits";

    // A kept page tells the time since the last check as of the visit, not of the one before.
    clock->advance(std::chrono::hours(3));
    app.navigate(Section::updates);
    EXPECT_EQ(view.currentPage()->property("visit"), 1);
    EXPECT_NE(subtitle(), checkedFirst);
}

TEST_F(ShellViewTest, TheRefreshButtonSpinsAndRestsWhileAReloadRuns)
{
    AppModel& app = signedIn();
    MainView view(app);
    AppCommands commands(app, {[] {}, [] {}});
    auto* refresh = view.findChild<RefreshButton*>(QStringLiteral("refreshButton"));
    ASSERT_NE(refresh, nullptr);

    // A held fault stalls the products request, so the running reload can be observed until it is
    // released.
    service.addFault("v1/products", testing::Fault::held());
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(heldAt("v1/products"));
    EXPECT_TRUE(refresh->isSpinning());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(commands.checkForUpdatesAction()->isEnabled());
    // While the reload runs, the second click and the menu command find both disabled, so they add
    // no request: the count below stays at 2.
    QTest::mouseClick(refresh, Qt::LeftButton);
    commands.checkForUpdatesAction()->trigger();

    service.release("v1/products");
    // Events run until the model reports the reload finished.
    ASSERT_TRUE(testing::processUntil([&] { return !app.isRefreshing(); }));
    EXPECT_FALSE(refresh->isSpinning());
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_TRUE(commands.checkForUpdatesAction()->isEnabled());
    EXPECT_EQ(service.count("v1/products"), 2) << "the sign-in's and one reload";
}

// The refresh button's spinner is the windows' one indicator: it obeys the switch that turns animations off.
TEST(RefreshButtonTest, SpinsOnlyWithAnimationsOn)
{
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animations on" : "animations off");
        Animations::setEnabled(animated);
        // The guard turns animations off again even when an assert leaves the loop early.
        const auto restore = qScopeGuard([] { Animations::setEnabled(false); });
        RefreshButton refresh;
        refresh.show();
        auto* indicator = refresh.findChild<ActivityIndicator*>();
        ASSERT_NE(indicator, nullptr);

        refresh.setSpinning(true);
        EXPECT_TRUE(indicator->isVisible());
        // The indicator shows whenever the button spins, but it turns only when animations are on.
        EXPECT_EQ(indicator->isTurning(), animated);
        refresh.setSpinning(false);
        EXPECT_FALSE(indicator->isVisible());
        EXPECT_FALSE(indicator->isTurning());
    }
}

// --- the notice banner and the root view --------------------------------------------------------------------

TEST_F(ShellViewTest, NoticeBannerShowsAndClosesTheModelsNotice)
{
    AppModel& app = signedIn();
    RootView root(app);
    root.resize(1220, 800);
    root.show();
    NoticeView* notices = root.noticeView();
    EXPECT_EQ(notices->banner(), nullptr);

    app.show(Notice::error("Couldn't install Arc Delay"));
    NoticeBanner* banner = notices->banner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->title(), QStringLiteral("Couldn't install Arc Delay"));
    EXPECT_EQ(banner->message(), std::nullopt);
    EXPECT_EQ(banner->tint(), Theme::danger());
    // QRect's bottom is inclusive, so a banner pinned to the edge ends at height - 1.
    EXPECT_EQ(notices->geometry().bottom(), root.height() - 1) << "pinned to the bottom edge";
    EXPECT_EQ(banner->panelSize(root.width()).width(), 460);

    // 400 characters without a space, long enough to need several lines.
    const std::string longMessage(400, 'w');
    // The QPointer turns null when the first banner is deleted, which shows a new banner replaced
    // it.
    const QPointer<NoticeBanner> replaced = banner;
    app.show(Notice::success("Arc Delay 1.2 is installed", "Rescan plugins in your DAW. " + longMessage));
    EXPECT_TRUE(replaced.isNull()) << "another notice gets a banner of its own";
    banner = notices->banner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->title(), QStringLiteral("Arc Delay 1.2 is installed"));
    EXPECT_EQ(banner->tint(), Theme::success());
    EXPECT_EQ(banner->panelSize(root.width()).width(), 460);
    // At 460 wide, more than 46 high: one line of text would not reach that.
    EXPECT_GT(banner->panelSize(root.width()).height(), banner->panelSize(root.width()).width() / 10)
        << "the long message wraps onto several lines";

    // Closing the banner clears the model's notice, and the view then has no banner.
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    EXPECT_EQ(app.notice(), std::nullopt);
    EXPECT_EQ(notices->banner(), nullptr);
}

TEST_F(ShellViewTest, NoticeBannerIsItsFullWidthWhateverItsTextAndWrapsItsTitle)
{
    AppModel& app = signedIn();
    RootView root(app);
    root.show();
    const QString longTitle = "Couldn't install Arc Delay: the folder for VST3 plug-ins in your home folder is not "
                              "writable, so nothing was changed";
    struct Case {
        const char* name;
        int windowWidth;
        Notice notice;
        int panelWidth;
        int titleLines;
    };
    // At 1220 wide the panel stays 460 whatever the text; at 400 it takes the window less 56, so
    // 344.
    const Case cases[] = {
        {"a short title", 1220, Notice::error("Saved"), 460, 1},
        {"a short title and message", 1220, Notice::success("Installed", "Rescan."), 460, 1},
        {"a long title", 1220, Notice::error(longTitle.toStdString()), 460, 2},
        {"a narrow window", 400, Notice::info("Saved"), 400 - 56, 1},
        {"a long title in a narrow window", 400, Notice::info(longTitle.toStdString()), 400 - 56, 3},
    };
    for (const auto& c : cases) {
        root.resize(c.windowWidth, 800);
        app.show(c.notice);
        QApplication::processEvents();
        const NoticeBanner* banner = root.noticeView()->banner();
        ASSERT_NE(banner, nullptr) << c.name;
        // The margins around the panel are removed so that only the panel's own width and height
        // are compared.
        const QMargins room = NoticeBanner::margins();
        EXPECT_EQ(banner->width() - room.left() - room.right(), c.panelWidth) << c.name;
        const QStringList lines = banner->titleLines();
        EXPECT_GE(lines.size(), c.titleLines) << c.name;
        // Joining the lines with spaces must give the title back, so wrapping never drops words.
        EXPECT_EQ(lines.join(' '), banner->title()) << c.name << ": the title is never cut";
        // The panel must be at least as tall as its title lines at 13-point DemiBold, for example
        // 2 lines at 17 pixels each make 34.
        EXPECT_GE(banner->height() - room.top() - room.bottom(),
                  int(lines.size() * QFontMetricsF(Theme::ui(13, QFont::DemiBold)).height()))
            << c.name;
    }
}

TEST_F(ShellViewTest, RootViewShowsTheScreenOfThePhase)
{
    // The model is made without signing in, so the root view starts on the starting screen.
    makeModel();
    RootView root(*model);
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("startingView"));
    serveLibrary();
    signIn();
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("mainView"));
    EXPECT_TRUE(root.noticeView()->geometry().bottom() <= root.height());
    ASSERT_TRUE(testing::await(model->signOut()));
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("signInView"));
}

TEST_F(ShellViewTest, EveryScrollAreaOfEveryScreenHasTheThemesBars)
{
    makeModel();
    RootView root(*model);
    root.resize(1220, 800);
    serveLibrary();
    signIn();
    // Each scroll area by the view it is or belongs to.
    std::set<QString> seen;
    const auto check = [&] {
        for (QAbstractScrollArea* area : root.findChildren<QAbstractScrollArea*>()) {
            const bool plain = area->metaObject() == &QScrollArea::staticMetaObject
                || area->metaObject() == &ScrollArea::staticMetaObject;
            // Plain scroll areas are named by the view that holds them; the other scroll areas are
            // views themselves and are named by their own class.
            const QWidget* view = plain ? area->parentWidget() : area;
            seen.insert(QString::fromLatin1(view->metaObject()->className()));
            for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
                EXPECT_EQ(bar->style(), &ThemeStyle::shared()) << area->metaObject()->className();
        }
    };
    for (const Section section : AppModel::allSections) {
        model->navigate(section);
        check();
    }
    model->setPath({model->products().front().id});
    check();
    ASSERT_TRUE(testing::await(model->signOut()));
    ASSERT_EQ(root.screen()->objectName(), QStringLiteral("signInView"));
    check();
    // Seven views must have been seen over all the sections, a product page and the sign-in form.
    EXPECT_EQ(seen,
              (std::set<QString>{"virodo::SidebarView", "virodo::LibraryPage", "virodo::DiscoverPage",
                                 "virodo::UpdatesPage", "virodo::AccountPage", "virodo::ProductDetailView",
                                 "virodo::SignInView"}));
}

TEST_F(ShellViewTest, TheCrossFadeAndTheBannersMovesEndWithOneScreenAndOneBanner)
{
    Animations::setEnabled(true);
    const auto restore = qScopeGuard([] { Animations::setEnabled(false); });
    serveLibrary();
    signIn();
    RootView root(*model);
    root.resize(1220, 800);
    root.show();
    const auto screens = [&] {
        QStringList names;
        for (QWidget* child : root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child != root.noticeView())
                names.append(child->objectName());
        }
        names.sort();
        return names;
    };

    model->show(Notice::info("First"));
    model->show(Notice::success("Second"));
    // While the first banner moves out, both banners exist at once.
    EXPECT_EQ(root.noticeView()->findChildren<NoticeBanner*>().size(), 2) << "the first leaves as the second comes";
    // A phase change during a fade ends that fade at once and starts the next.
    ASSERT_TRUE(testing::await(model->signOut()));
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("signInView"));
    // During the fade both the old and the new screen are children of the root.
    EXPECT_EQ(screens(), (QStringList{"mainView", "signInView"}));
    ASSERT_TRUE(testing::await(model->signIn(email, password)));
    EXPECT_EQ(screens(), (QStringList{"mainView", "signInView"}));

    // Once the fade ends, the old screen is removed and only the main view remains.
    EXPECT_TRUE(testing::processUntil([&] { return screens() == QStringList{"mainView"}; }));
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("mainView"));
    // The fade's effect is taken off the screen when the fade ends.
    EXPECT_EQ(root.screen()->graphicsEffect(), nullptr);
    EXPECT_TRUE(testing::processUntil([&] { return root.noticeView()->findChildren<NoticeBanner*>().size() == 1; }));
    EXPECT_EQ(root.noticeView()->banner()->title(), QStringLiteral("Second"));
    QTest::mouseClick(root.noticeView()->banner()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(root.noticeView()->banner(), nullptr);
    // The closed banner stays a child until its move out ends, so the view waits for it to go.
    EXPECT_TRUE(testing::processUntil([&] { return root.noticeView()->findChildren<NoticeBanner*>().isEmpty(); }));
    EXPECT_FALSE(root.noticeView()->isVisible());
    // Animations are turned off here as well as by the guard.
    Animations::setEnabled(false);
}

} // namespace
} // namespace virodo
