/*
 * Tests AccountPage against a model from the LibraryViewsTest fixture, whose fake service, clock
 * and sign-in set up accounts and owned products. Each test prepares the model, builds and shows a
 * page, finds its children by object name, and checks their text, visibility and geometry. Clicks
 * on buttons and rows are followed by checks on the model's section, path or phase. `ownedRows`
 * reads the visible product rows in their order on screen.
 */
#include "RuvaviRA/ui/library/AccountPage.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QTest>

#include "RuvaviRA/model/rules/LocaleFormats.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Panel.h"
#include "RuvaviRA/ui/shell/Avatar.h"
#include "RuvaviRA/visual/Theme.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using testing::instant;
using testing::LibraryViewsTest;
using Section = AppModel::Section;

class AccountPageTest : public LibraryViewsTest {
protected:
    // The rows in their order on screen: name, details and status of each.
    static std::vector<std::array<QString, 3>> ownedRows(QWidget& root)
    {
        auto found = root.findChildren<QWidget*>("ownedProductRow");
        // Hidden rows are dropped, and the rest are sorted by y so the result follows screen order
        // rather than the order the children were created in.
        found.removeIf([&](QWidget* row) { return !row->isVisibleTo(&root); });
        std::ranges::sort(found, {}, [](QWidget* row) { return row->y(); });
        std::vector<std::array<QString, 3>> result;
        for (auto* row : found)
            result.push_back({row->findChild<QLabel*>("ownedName")->text(),
                              row->findChild<QLabel*>("ownedDetails")->toolTip(),
                              row->findChild<StatusLabel*>("ownedStatus")->text()});
        return result;
    }
};

TEST_F(AccountPageTest, WithoutAnAccountTheHeaderIsBlankAndNoRefreshIsShown)
{
    makeModel();
    AccountPage page(*model);
    show(page);
    EXPECT_EQ(page.findChild<Avatar*>("accountAvatar")->initials(), "?");
    EXPECT_EQ(text(page, "accountName"), "");
    EXPECT_EQ(text(page, "accountSubtitle"), "");
    EXPECT_EQ(text(page, "libraryUpdated"), "<hidden>");
    EXPECT_TRUE(page.findChild<QWidget*>("ownedEmpty")->isVisibleTo(&page));
}

TEST_F(AccountPageTest, ShowsTheAccountItsProductsInNameOrderAndTheLastRefresh)
{
    // The names test the sort: "Echo", "filter 2", "Filter 10" shows that case is ignored and that
    // digits compare as numbers. "Other" is never granted, so it must not appear.
    for (const auto& [id, name] :
         {std::pair{"f10", "Filter 10"}, {"echo", "Echo"}, {"f2", "filter 2"}, {"other", "Other"}})
        service.addProduct(product(id, name, release("1.0.0", instant(2026, 1, 1))));
    for (const char* id : {"f10", "echo", "f2"})
        service.grant(email, id);
    signIn();
    AccountPage page(*model);
    show(page);
    EXPECT_EQ(page.findChild<Avatar*>("accountAvatar")->initials(), "AL");
    EXPECT_EQ(text(page, "accountName"), "Ada Lovelace");
    EXPECT_EQ(text(page, "accountSubtitle"),
              QString::fromStdString("ada@example.com \u00B7 member since "
                                     + LocaleFormats::monthAndYear(ada.createdAt)));
    EXPECT_EQ(text(page, "libraryUpdated"), "Library updated now");
    // Moving the fake clock on three hours and syncing must redraw the relative time.
    clock->advance(3h);
    page.sync();
    EXPECT_EQ(text(page, "libraryUpdated"), "Library updated 3 hours ago");

    // One details string serves every row, since the clock does not move between the three grants.
    const auto since = QString::fromStdString(LocaleFormats::abbreviatedDate(model->entitlements().front().grantedAt));
    const auto details = "Added by Quillmoor \u00B7 since " + since;
    EXPECT_EQ(ownedRows(page),
              (std::vector<std::array<QString, 3>>{{"Echo", details, "Ready to install"},
                                                   {"filter 2", details, "Ready to install"},
                                                   {"Filter 10", details, "Ready to install"}}));
    EXPECT_FALSE(page.findChild<QWidget*>("ownedEmpty")->isVisibleTo(&page));

    QWidget* filter2 = nullptr;
    for (auto* row : page.findChildren<QWidget*>("ownedProductRow"))
        if (row->property("productId").toString() == "f2")
            filter2 = row;
    ASSERT_NE(filter2, nullptr);
    EXPECT_EQ(filter2->toolTip(), "Show filter 2");
    // Clicking the row must open that product, which makes the model's path its id.
    QTest::mouseClick(filter2, Qt::LeftButton, {}, QPoint(filter2->width() / 2, 3));
    EXPECT_EQ(model->path(), std::vector<std::string>{"f2"});
}

TEST_F(AccountPageTest, NothingOwnedOffersDiscover)
{
    service.addProduct(product("echo", "Echo", release("1.0.0", instant(2026, 1, 1))));
    signIn();
    AccountPage page(*model);
    show(page);
    ASSERT_TRUE(page.findChild<QWidget*>("ownedEmpty")->isVisibleTo(&page));
    QTest::mouseClick(page.findChild<QAbstractButton*>("browsePluginsButton"), Qt::LeftButton);
    EXPECT_EQ(model->section(), Section::discover);
}

TEST_F(AccountPageTest, SigningOutAsksFirstWithoutBlocking)
{
    signIn();
    AccountPage page(*model);
    show(page);
    auto* signOut = page.findChild<QAbstractButton*>("signOutButton");
    EXPECT_EQ(signOut->text(), "Sign Out\u2026");

    // The first click opens a confirmation panel inside the page rather than a modal dialog, so
    // the test keeps running while it is shown.
    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_NE(page.signOutConfirmation(), nullptr);
    EXPECT_EQ(page.signOutConfirmation()->title(), "Sign out of Quillmoor Devovo?");
    // Signing out removes nothing of the user's: its button is plain, and Cancel is the default.
    auto* action = qobject_cast<QuietButton*>(page.signOutConfirmation()->actionButton());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Sign Out");
    EXPECT_EQ(action->tint(), Theme::text());
    EXPECT_TRUE(qobject_cast<QuietButton*>(page.signOutConfirmation()->cancelButton())->isDefault());
    QTest::mouseClick(page.signOutConfirmation()->findChild<QAbstractButton*>("cancelButton"), Qt::LeftButton);
    // Cancelling takes the panel away through the event loop, so the test waits for it to go; the
    // account stays signed in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.signOutConfirmation() == nullptr; }));
    EXPECT_EQ(model->phase(), AppModel::Phase::signedIn);

    QTest::mouseClick(signOut, Qt::LeftButton);
    QTest::mouseClick(page.signOutConfirmation()->findChild<QAbstractButton*>("confirmSignOutButton"), Qt::LeftButton);
    // Confirming signs out through the event loop, so events are processed until the phase
    // changes.
    ASSERT_TRUE(testing::processUntil([&] { return model->phase() == AppModel::Phase::signedOut; }));
}

TEST_F(AccountPageTest, ChangeInSettingsTriggersTheWindowsSettingsCommand)
{
    signIn();
    QWidget window;
    auto* page = new AccountPage(*model, &window);
    auto* settings = new QAction("Settings\u2026", &window);
    // The link is expected to trigger the window's action that has PreferencesRole.
    settings->setMenuRole(QAction::PreferencesRole);
    window.addAction(settings);
    int opened = 0;
    QObject::connect(settings, &QAction::triggered, [&] { ++opened; });
    show(window);
    // The page has no layout in its window, so it is resized by hand to fill it.
    page->resize(window.size());
    QTest::mouseClick(page->findChild<QAbstractButton*>("changeInSettingsButton"), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST_F(AccountPageTest, ChangeInSettingsStartsWhereTheLinesAboveItStartWithItsRingsRoomUncut)
{
    signIn();
    AccountPage page(*model);
    // Side by side, and the server panel stacked under the owned products.
    for (const int width : {1220, 700}) {
        SCOPED_TRACE(width);
        show(page, {width, 800});
        auto* panel = page.findChild<QWidget*>("serverPanel");
        auto* updated = page.findChild<QLabel*>("libraryUpdated");
        auto* link = page.findChild<LinkButton*>("changeInSettingsButton");
        ASSERT_TRUE(panel && updated && link && updated->isVisible());
        // The libraryUpdated label's left edge inside the panel marks where the panel's text lines
        // start.
        const int lines = updated->mapTo(panel, QPoint()).x();
        EXPECT_EQ(lines, 18) << "the panel's padding";
        EXPECT_EQ(panel->findChild<QWidget*>("panelTitle")->x(), lines);
        // The link's widget starts left of the lines by ringRoom().left(), the space kept for its
        // focus ring.
        EXPECT_EQ(link->mapTo(panel, QPoint()).x() + LinkButton::ringRoom().left(), lines);
        EXPECT_TRUE(link->parentWidget()->rect().contains(link->geometry())) << "no edge of the ring is cut";
    }
}

TEST_F(AccountPageTest, TheTwoPanelsStandLevelEachAsTallAsItsWrappedContent)
{
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"an owned name over several lines",
         [&] {
             service.addProduct(product("long", "Alpha Centauri Multiband Saturation Suite With A Name Long Enough",
                                        release("1.0.0", instant(2026, 1, 1))));
             service.grant(email, "long");
             signIn();
         }},
        {"the server's line over two, offline",
         [&] {
             // A server address that cannot be reached starts the app offline, which makes the
             // server line wrap onto two lines.
             const auto unreachable = testing::customSettings(home.home(), "http://plugins.studio.localhost:1");
             ASSERT_TRUE(startUnreachable(unreachable, true));
         }},
    };
    for (const auto& c : cases) {
        // Each case prepares its own model state before a fresh page is built.
        c.start();
        AccountPage page(*model);
        // Side by side, and the server panel stacked under the owned products.
        for (const int width : {1220, 700}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            show(page, {width, 800});
            const auto panels = page.findChildren<Panel*>();
            ASSERT_EQ(panels.size(), 2);
            const auto wraps = [](const Panel* panel) {
                // A panel wraps when its height at its current width is greater than its size
                // hint's height.
                return panel->heightForWidth(panel->width()) > panel->sizeHint().height();
            };
            if (width == 1220) {
                EXPECT_TRUE(std::ranges::any_of(panels, wraps)) << "taller than at its hint's width";
                // At 1220 the two panels sit side by side with level tops.
                EXPECT_EQ(panels[0]->mapTo(&page, QPoint()).y(), panels[1]->mapTo(&page, QPoint()).y());
            }
            for (const Panel* panel : panels)
                EXPECT_GE(panel->height(), panel->heightForWidth(panel->width())) << panel->title()->toStdString();
        }
    }
}

} // namespace
} // namespace virodo
