#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/settings/SettingsWindow.h"
#include "RuvaviRA/ui/shell/AppCommands.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/NoticeView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "model/InstallFixture.h"

namespace virodo {
namespace {

using Section = AppModel::Section;

class WindowFocusTest;

// What a case does to the window, with the user's hands: `press` clicks a control or tabs to it and presses
// Space, `choose` picks an item of the open menu by pointer or by keys.
struct Hands {
    WindowFocusTest& test;
    bool byKeyboard;

    void press(QWidget* control) const;
    void choose(const char* item) const;
};

struct FocusCase {
    const char* name;
    std::function<void(WindowFocusTest&)> open;              // the page, as the user left it
    std::function<void(WindowFocusTest&, const Hands&)> act; // what the user does there
    std::function<bool(WindowFocusTest&)> done;              // the work it started has ended
    const char* expected;                                    // the stop that holds the focus then
};

// The whole window over the fake service with real packages. In the catalogue's order: a free product, two
// held ones installed with updates out, one held but not installed, and more to fill the grid's rows, so that
// at the window's default size the grid's second row lies below the fold when the first row's buttons show.
class WindowFocusTest : public testing::InstallTest, public ::testing::WithParamInterface<std::pair<int, bool>> {
public:
    using InstallTest::heldAt;
    using InstallTest::model;
    using InstallTest::product;
    using InstallTest::service;

    void SetUp() override
    {
        InstallTest::SetUp();
        addServedProduct("aurora", "Aurora", ProductVirodo::free());
        addHeldProduct("echo", "Echo");
        addHeldProduct("plain", "Plain");
        addHeldProduct("verb", "Verb");
        for (const char* id : {"zone-1", "zone-2", "zone-3", "zone-4"})
            addServedProduct(id, std::string("Zone ") + id[5]);
        signIn();
        for (const char* id : {"echo", "verb"})
            ASSERT_TRUE(testing::await(model->install(product(id))));
        for (const char* id : {"echo", "verb"})
            publish(id, "2.0.0");
        ASSERT_TRUE(testing::await(model->refresh()));
        root = std::make_unique<RootView>(*model);
        root->resize(1220, 800);
        root->show();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }

    void TearDown() override
    {
        root.reset();
        InstallTest::TearDown();
    }

    QWidget* page() const { return root->findChild<MainView*>()->currentPage(); }

    QScrollBar* scrollBar() const
    {
        auto* scroller = qobject_cast<QScrollArea*>(page());
        return (scroller ? scroller : page()->findChild<QScrollArea*>())->verticalScrollBar();
    }

    // The shown widget of the window named `name`, for the product `productId` when one is given, within the
    // widget named `within` when one is.
    QWidget* find(const char* name, const char* productId = nullptr, const char* within = nullptr) const
    {
        for (auto* widget : root->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (!widget->isVisible() || (productId && productOf(widget) != productId))
                continue;
            if (!within
                || std::ranges::any_of(root->findChildren<QWidget*>(QString::fromLatin1(within)),
                                       [&](const QWidget* holder) { return holder->isAncestorOf(widget); }))
                return widget;
        }
        ADD_FAILURE() << "no " << name << " shown for " << (productId ? productId : "the page");
        return nullptr;
    }

    static QString productOf(const QWidget* widget)
    {
        for (; widget; widget = widget->parentWidget())
            if (const QVariant id = widget->property("productId"); id.isValid())
                return id.toString();
        return {};
    }

    static QString stopName(const QWidget* widget)
    {
        if (!widget)
            return QStringLiteral("<none>");
        const QVariant id = widget->property("productId");
        return widget->objectName() + (id.isValid() ? QLatin1Char(':') + id.toString() : QString());
    }

    bool idle() const
    {
        const auto panels = root->findChildren<ConfirmationPanel*>();
        return model->jobs().empty() && !QApplication::activePopupWidget()
            && std::ranges::none_of(panels, [](const QWidget* panel) { return panel->isVisible(); });
    }

    bool installed(const char* id, const char* version = "1.0.0") const
    {
        const auto found = model->installed().find(id);
        return found != model->installed().end() && found->second.version == version;
    }

    // Tabs through the window until `control` holds the focus.
    void tabTo(const QWidget* control) const
    {
        ASSERT_NE(control, nullptr);
        for (int press = 0; press < 60 && QApplication::focusWidget() != control; ++press)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : root.get(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control) << "Tab never reaches " << stopName(control).toStdString();
    }

    bool anyRing() const
    {
        for (const auto* ring : root->findChildren<FocusRing*>())
            if (ring->isShown())
                return true;
        return false;
    }

    QRect freeArea() const;

    // The page's scroll position when the user first acted on it.
    std::optional<int> scrolledTo;
    std::unique_ptr<RootView> root;
};

void Hands::press(QWidget* control) const
{
    ASSERT_NE(control, nullptr);
    if (byKeyboard) {
        ASSERT_NO_FATAL_FAILURE(test.tabTo(control));
    }
    if (!test.scrolledTo)
        test.scrolledTo = test.scrollBar()->value();
    if (byKeyboard)
        QTest::keyClick(control, Qt::Key_Space);
    else
        QTest::mouseClick(control, Qt::LeftButton);
}

void Hands::choose(const char* item) const
{
    ASSERT_TRUE(testing::processUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr) << item;
    if (byKeyboard) {
        for (int press = 0; press < 10 && menu->activeAction() != action; ++press)
            QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), action);
        QTest::keyClick(menu, Qt::Key_Return);
    } else {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }
    // The window comes back to the front once its menu closes, which the offscreen platform leaves undone.
    ASSERT_TRUE(testing::processUntil([] { return !QApplication::activePopupWidget(); }));
    test.root->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(test.root->window()));
}

void openProduct(WindowFocusTest& test, const char* id)
{
    test.model->setPath({id});
    QApplication::processEvents();
}

void openSection(WindowFocusTest& test, Section section)
{
    test.model->navigate(section);
    QApplication::processEvents();
}

const FocusCase cases[] = {
    {"ProductPageGet", [](auto& test) { openProduct(test, "aurora"); },
     [](auto& test, const Hands& hands) { hands.press(test.find("claimButton")); },
     [](auto& test) { return test.installed("aurora") && test.idle(); }, "revealButton"},
    {"ProductPageInstall", [](auto& test) { openProduct(test, "plain"); },
     [](auto& test, const Hands& hands) { hands.press(test.find("installButton")); },
     [](auto& test) { return test.installed("plain") && test.idle(); }, "revealButton"},
    {"ProductPageUpdate", [](auto& test) { openProduct(test, "echo"); },
     [](auto& test, const Hands& hands) { hands.press(test.find("updateButton")); },
     [](auto& test) { return test.installed("echo", "2.0.0") && test.idle(); }, "revealButton"},
    // The job's cancel button holds the focus while the download runs, and goes when the job ends.
    {"ProductPageCancelButtonAtTheJobsEnd", [](auto& test) { openProduct(test, "plain"); },
     [](auto& test, const Hands& hands) {
         test.service.addFault("v1/downloads", testing::Fault::held());
         hands.press(test.find("installButton"));
         ASSERT_TRUE(test.heldAt("v1/downloads"));
         EXPECT_EQ(QApplication::focusWidget(), test.find("cancelButton"));
         test.service.release("v1/downloads");
     },
     [](auto& test) { return test.installed("plain") && test.idle(); }, "revealButton"},
    // The job's cancel button goes under the hand that pressed it; Install comes back in its place.
    {"ProductPageCancel", [](auto& test) { openProduct(test, "plain"); },
     [](auto& test, const Hands& hands) {
         test.service.addFault("v1/downloads", testing::Fault::held());
         hands.press(test.find("installButton"));
         ASSERT_TRUE(test.heldAt("v1/downloads"));
         hands.press(test.find("cancelButton"));
         test.service.release("v1/downloads");
     },
     [](auto& test) { return test.idle(); }, "installButton"},
    {"ProductPageReinstallFromTheMenu", [](auto& test) { openProduct(test, "verb"); },
     [](auto& test, const Hands& hands) {
         hands.press(test.find("productMenuButton"));
         hands.choose("reinstallItem");
     },
     [](auto& test) { return test.idle(); }, "revealButton"},
    {"ProductPageUninstallFromTheMenu", [](auto& test) { openProduct(test, "verb"); },
     [](auto& test, const Hands& hands) {
         hands.press(test.find("productMenuButton"));
         hands.choose("uninstallItem");
         hands.press(test.find("moveToTrashButton"));
     },
     [](auto& test) { return !test.model->installed().contains("verb") && test.idle(); }, "installButton"},
    // The third card of the first row, the second row below the window's edge.
    {"DiscoverCardAtTheFoot",
     [](auto& test) {
         openSection(test, Section::discover);
         QWidget* button = test.find("installButton", "plain");
         QWidget* content = qobject_cast<QScrollArea*>(test.page())->widget();
         const int foot = button->mapTo(content, QPoint(0, button->height())).y();
         test.scrollBar()->setValue(foot + 8 - test.scrollBar()->pageStep());
         QApplication::processEvents();
         ASSERT_FALSE(PageFocus::isInView(test.find("productCard", "verb")));
     },
     [](auto& test, const Hands& hands) { hands.press(test.find("installButton", "plain")); },
     [](auto& test) { return test.installed("plain") && test.idle(); }, "productCard:plain"},
    {"DiscoverBanner", [](auto& test) { openSection(test, Section::discover); },
     [](auto& test, const Hands& hands) { hands.press(test.find("claimButton", "aurora", "featuredBanner")); },
     [](auto& test) { return test.installed("aurora") && test.idle(); }, "learnMoreButton"},
    {"MyPluginsCard", [](auto& test) { openSection(test, Section::library); },
     [](auto& test, const Hands& hands) { hands.press(test.find("updateButton", "echo")); },
     [](auto& test) { return test.installed("echo", "2.0.0") && test.idle(); }, "productCard:plain"},
    {"UpdatesRow", [](auto& test) { openSection(test, Section::updates); },
     [](auto& test, const Hands& hands) { hands.press(test.find("updateButton", "echo")); },
     [](auto& test) { return test.installed("echo", "2.0.0") && test.idle(); }, "updateRow:verb"},
    // The rows go with the updates: the control before them.
    {"UpdatesUpdateAll", [](auto& test) { openSection(test, Section::updates); },
     [](auto& test, const Hands& hands) { hands.press(test.find("updateAllButton")); },
     [](auto& test) { return test.installed("echo", "2.0.0") && test.installed("verb", "2.0.0") && test.idle(); },
     "checkNowButton"},
    {"AccountOwnedRow", [](auto& test) { openSection(test, Section::account); },
     [](auto& test, const Hands& hands) { hands.press(test.find("updateButton", "echo")); },
     [](auto& test) { return test.installed("echo", "2.0.0") && test.idle(); }, "ownedProductRow:plain"},
    {"AccountConfirmationThatCloses", [](auto& test) { openSection(test, Section::account); },
     [](auto& test, const Hands& hands) {
         hands.press(test.find("signOutButton"));
         hands.press(test.find("cancelButton"));
     },
     [](auto& test) { return test.idle(); }, "signOutButton"},
};

TEST_P(WindowFocusTest, AControlThatGoesUnderTheHandLeavesTheFocusOnItsPageInViewAndThePageWhereItWas)
{
    const auto [index, byKeyboard] = GetParam();
    const FocusCase& c = cases[index];
    c.open(*this);
    if (HasFatalFailure())
        return;
    const QWidget* opened = page();
    c.act(*this, Hands{*this, byKeyboard});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(testing::processUntil([&] { return c.done(*this); }));
    QApplication::processEvents();

    ASSERT_EQ(page(), opened) << "the page stays open";
    const QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(page()->isAncestorOf(focused)) << stopName(focused).toStdString();
    EXPECT_TRUE(PageFocus::isInView(focused)) << stopName(focused).toStdString();
    EXPECT_EQ(stopName(focused).toStdString(), c.expected);
    ASSERT_TRUE(scrolledTo.has_value());
    EXPECT_EQ(scrollBar()->value(), *scrolledTo) << "the page stays where the user acted";
    EXPECT_EQ(anyRing(), byKeyboard) << "a ring only where the keyboard was in use";
}

// The library went stale and the application came back to the front with the settings window: the refresh
// that starts disables Check Now in the main window, behind, which waits for it with the focus.
TEST_F(WindowFocusTest, ACheckNowDisabledBehindTheSettingsWindowWaitsWithItsFocusAndScrollsNothing)
{
    openSection(*this, Section::updates);
    root->resize(1220, 300);
    QApplication::processEvents();
    // The user tabbed to Check Now, and scrolled down the list with the wheel.
    QWidget* checkNow = find("checkNowButton");
    ASSERT_NO_FATAL_FAILURE(tabTo(checkNow));
    scrollBar()->setValue(scrollBar()->maximum());
    QApplication::processEvents();
    const int leftAt = scrollBar()->value();
    ASSERT_GT(leftAt, 0);
    ASSERT_FALSE(PageFocus::isInView(find("updateAllButton")));

    SettingsWindow settings(*model);
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::keyClick(&settings, Qt::Key_Tab);
    QWidget* settingsFocus = QApplication::focusWidget();
    ASSERT_NE(settingsFocus, nullptr);
    // Held, so that what the refresh brings changes nothing of the page until the end.
    service.addFault("v1/products", testing::Fault::held());
    model->refresh();
    ASSERT_FALSE(checkNow->isEnabled());
    ASSERT_TRUE(heldAt("v1/products"));
    QApplication::processEvents();

    EXPECT_EQ(root->window()->focusWidget(), page()) << "waiting on the page, on no other control";
    EXPECT_EQ(scrollBar()->value(), leftAt) << "the page behind stays where the user left it";
    EXPECT_EQ(QApplication::activeWindow(), &settings);
    EXPECT_EQ(QApplication::focusWidget(), settingsFocus) << "the settings window keeps its own focus";
    service.release("v1/products");
    ASSERT_TRUE(testing::processUntil([&] { return !model->isRefreshing(); }));
    QApplication::processEvents();
    EXPECT_EQ(root->window()->focusWidget(), checkNow) << "back once its check ended";
    EXPECT_EQ(scrollBar()->value(), leftAt);
    EXPECT_EQ(QApplication::focusWidget(), settingsFocus);
}

// A control that its own press disables until the check it starts ends: a second press, or a key held, must
// not start another action where the focus would have gone.
TEST_F(WindowFocusTest, AControlBusyWithItsOwnWorkKeepsTheFocusAndAKeyMeanwhileDoesNothing)
{
    for (const char* control : {"checkNowButton", "refreshButton"}) {
        SCOPED_TRACE(control);
        openSection(*this, Section::updates);
        QWidget* busy = find(control);
        ASSERT_NO_FATAL_FAILURE(tabTo(busy));
        service.addFault("v1/products", testing::Fault::held());
        QTest::keyClick(busy, Qt::Key_Space);
        ASSERT_TRUE(heldAt("v1/products"));
        ASSERT_FALSE(busy->isEnabled());
        QApplication::processEvents();
        for (const auto key : {Qt::Key_Space, Qt::Key_Return})
            QTest::keyClick(QApplication::focusWidget(), key);
        QApplication::processEvents();
        EXPECT_TRUE(model->jobs().empty()) << "nothing else was pressed";
        EXPECT_FALSE(anyRing()) << "no other control holds the focus";

        service.release("v1/products");
        ASSERT_TRUE(testing::processUntil([&] { return !model->isRefreshing(); }));
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), busy) << "back once its work ended";
        EXPECT_TRUE(FocusRing::of(busy)->isShown());
    }
}

// Where the user left the keyboard on a page and opened another with the pointer, the next Tab goes on from
// the new page's start, as it does on the page that Enter opens; where the focus was not on the page, it stays.
TEST_F(WindowFocusTest, APageOpenedByThePointerTakesTheKeyboard)
{
    struct Case {
        const char* name;
        std::function<QWidget*(WindowFocusTest&)> leave; // the control that holds the focus, left by the pointer
        std::function<void(WindowFocusTest&)> open;
        const char* focused;  // then
        const char* afterTab; // and after one Tab
    };
    const auto onDiscover = [](WindowFocusTest& test) {
        openSection(test, Section::discover);
        return test.find("learnMoreButton");
    };
    const auto onEchosPage = [](WindowFocusTest& test) {
        openSection(test, Section::discover);
        openProduct(test, "echo");
        return test.find("updateButton");
    };
    const Case ways[] = {
        {"a card clicked", onDiscover,
         [](auto& test) { QTest::mouseClick(test.find("productCard", "plain"), Qt::LeftButton, {}, QPoint(60, 40)); },
         "productDetailView:plain", "installButton"},
        {"a row clicked",
         [](WindowFocusTest& test) {
             openSection(test, Section::updates);
             return test.find("checkNowButton");
         },
         [](auto& test) { QTest::mouseClick(test.find("updateRow", "echo"), Qt::LeftButton, {}, QPoint(30, 20)); },
         "productDetailView:echo", "updateButton"},
        {"the back button", onEchosPage, [](auto& test) { QTest::mouseClick(test.find("backButton"), Qt::LeftButton); },
         "sectionPage", "claimButton"},
        {"a link from the desktop", onDiscover,
         [](auto& test) { test.model->open("quillmoor-access://product/plain"); }, "productDetailView:plain",
         "installButton"},
        {"a menu command", onEchosPage, [](auto& test) { test.model->navigate(Section::updates); }, "sectionPage",
         "checkNowButton"},
        {"from the search field: it stays there",
         [](WindowFocusTest& test) {
             openSection(test, Section::discover);
             return test.find("searchField");
         },
         [](auto& test) { QTest::mouseClick(test.find("productCard", "plain"), Qt::LeftButton, {}, QPoint(60, 40)); },
         "searchField", "refreshButton"},
    };
    for (const Case& c : ways) {
        SCOPED_TRACE(c.name);
        model->setPath({});
        QWidget* left = c.leave(*this);
        ASSERT_NE(left, nullptr);
        ASSERT_NO_FATAL_FAILURE(tabTo(left));
        // The pointer's turn: a press on the page's backdrop ends the keyboard's, the focus staying.
        QTest::mouseClick(page(), Qt::LeftButton, {}, QPoint(page()->width() - 4, page()->height() - 4));
        ASSERT_FALSE(FocusRing::isKeyboardInUse());
        c.open(*this);
        QApplication::processEvents();
        EXPECT_EQ(stopName(QApplication::focusWidget()).toStdString(), c.focused);
        EXPECT_FALSE(anyRing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(stopName(QApplication::focusWidget()).toStdString(), c.afterTab);
    }
}

TEST_F(WindowFocusTest, APageOpenedWithEnterRingsItsFirstControl)
{
    openSection(*this, Section::discover);
    QWidget* card = find("productCard", "plain");
    ASSERT_NO_FATAL_FAILURE(tabTo(card));
    QTest::keyClick(card, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(stopName(QApplication::focusWidget()).toStdString(), "installButton");
    EXPECT_TRUE(anyRing());
}

// The toolbar stands over the page; Tab from it to a control the wheel scrolled away shows the control whole.
TEST_F(WindowFocusTest, TabFromTheToolbarShowsThePagesControlWhole)
{
    openSection(*this, Section::discover);
    QWidget* first = find("claimButton", "aurora", "featuredBanner");
    QWidget* content = qobject_cast<QScrollArea*>(page())->widget();
    scrollBar()->setValue(first->mapTo(content, QPoint(0, first->height() * 3 / 4)).y());
    QApplication::processEvents();
    ASSERT_FALSE(PageFocus::isInView(first));
    QTest::mouseClick(find("searchField"), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(stopName(QApplication::focusWidget()).toStdString(), "refreshButton");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first);
    const QRect shown(first->mapTo(page(), QPoint()), first->size());
    EXPECT_TRUE(qobject_cast<QScrollArea*>(page())->viewport()->geometry().contains(shown))
        << "at " << shown.y() << " of " << page()->height();
}

// The part of the page that shows, clear of the notice when one stands over it, in the window's terms.
QRect WindowFocusTest::freeArea() const
{
    auto* area = qobject_cast<QScrollArea*>(page());
    QRect free(area->viewport()->mapTo(root.get(), QPoint()), area->viewport()->size());
    if (const NoticeBanner* banner = root->noticeView()->banner(); banner && banner->isVisible())
        free.setBottom(std::min(free.bottom(), banner->mapTo(root.get(), QPoint()).y() - 1));
    return free;
}

// The user tabbed to a card's Install, scrolled it away with the wheel, left the page by a key and came back by
// one: the focus shows whole where it was, with its ring; where that control has gone, the page's first
// control in view takes it.
TEST_F(WindowFocusTest, APageShownAgainByAKeyShowsItsFocusWhole)
{
    AppCommands commands(*model, {.openSettings = [] {}, .quit = [] {}});
    commands.addShortcutsTo(root.get());
    const auto key = [](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(QApplication::focusWidget(), pressed, modifiers);
        QApplication::processEvents();
    };
    struct Case {
        const char* name;
        std::function<void(WindowFocusTest&)> away;
        std::function<void(WindowFocusTest&)> back;
        const char* focused; // null: the page's first control in view
    };
    const Case ways[] = {
        {"by shortcuts", [&](auto&) { key(Qt::Key_1); }, [&](auto&) { key(Qt::Key_2); }, "installButton"},
        {"by a menu command", [&](auto&) { key(Qt::Key_1); },
         [&](auto&) { commands.sectionAction(Section::discover)->trigger(); }, "installButton"},
        {"by the back button",
         [&](auto& test) {
             test.model->open("quillmoor-access://product/echo");
             QApplication::processEvents();
         },
         [&](auto& test) {
             test.tabTo(test.find("backButton"));
             key(Qt::Key_Space, {});
         },
         "installButton"},
        {"its control gone meanwhile",
         [&](auto& test) {
             key(Qt::Key_1);
             ASSERT_TRUE(testing::await(test.model->install(test.product("plain"))));
         },
         [&](auto&) { key(Qt::Key_2); }, nullptr},
    };
    for (const Case& c : ways) {
        SCOPED_TRACE(c.name);
        openSection(*this, Section::discover);
        QWidget* install = find("installButton", "plain");
        ASSERT_NO_FATAL_FAILURE(tabTo(install));
        QWidget* content = qobject_cast<QScrollArea*>(page())->widget();
        scrollBar()->setValue(install->mapTo(content, QPoint(0, install->height())).y() + 20);
        QApplication::processEvents();
        ASSERT_FALSE(PageFocus::isInView(install));
        const int leftAt = scrollBar()->value();
        c.away(*this);
        if (HasFatalFailure())
            return;
        ASSERT_NE(page()->property("section"), QStringLiteral("discover"));
        c.back(*this);
        QApplication::processEvents();

        ASSERT_EQ(page()->property("section"), QStringLiteral("discover"));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (c.focused) {
            EXPECT_EQ(stopName(focused).toStdString(), c.focused);
            EXPECT_EQ(productOf(focused), QStringLiteral("plain"));
        } else {
            EXPECT_EQ(scrollBar()->value(), leftAt) << "the page stays where the user left it";
            EXPECT_TRUE(page()->isAncestorOf(focused)) << stopName(focused).toStdString();
        }
        const QRect shown(focused->mapTo(root.get(), QPoint()), focused->size());
        EXPECT_TRUE(freeArea().contains(shown)) << stopName(focused).toStdString() << " at " << shown.y();
        EXPECT_TRUE(FocusRing::of(focused) && FocusRing::of(focused)->isShown());
    }
}

// A notice at the window's foot, as after Get: while it shows, the page has room to scroll its last row whole
// above it; nothing moves as it comes and goes, but for a focus the keyboard shows, which it never hides.
TEST_F(WindowFocusTest, WhileANoticeShowsThePagesLastRowScrollsWholeAboveIt)
{
    model->setNotice(std::nullopt);
    openSection(*this, Section::discover);
    QWidget* lastCard = find("productCard", "zone-4");
    scrollBar()->setValue(scrollBar()->maximum());
    QApplication::processEvents();
    const int end = scrollBar()->value();
    ASSERT_GT(end, 0);

    model->setNotice(Notice::success("Added to your library"));
    QApplication::processEvents();
    EXPECT_EQ(scrollBar()->value(), end) << "nothing moves as it comes";
    const QRect card(lastCard->mapTo(root.get(), QPoint()), lastCard->size());
    ASSERT_FALSE(freeArea().contains(card)) << "the notice stands over the last row";
    ASSERT_NO_FATAL_FAILURE(tabTo(lastCard));
    const QRect shown(lastCard->mapTo(root.get(), QPoint()), lastCard->size());
    EXPECT_TRUE(freeArea().contains(shown)) << "at " << shown.bottom() << " over " << freeArea().bottom();

    const int scrolled = scrollBar()->value();
    model->setNotice(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(scrollBar()->value(), scrolled) << "nothing moves as it goes";
    scrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(scrollBar()->maximum(), end) << "its room goes once the view has left it";

    // A notice that comes over the ringed focus: the focus shows whole above it.
    scrollBar()->setValue(end);
    QApplication::processEvents();
    ASSERT_TRUE(freeArea().contains(QRect(lastCard->mapTo(root.get(), QPoint()), lastCard->size())));
    model->setNotice(Notice::success("Added to your library"));
    QApplication::processEvents();
    const QRect after(lastCard->mapTo(root.get(), QPoint()), lastCard->size());
    EXPECT_TRUE(freeArea().contains(after)) << "at " << after.bottom() << " over " << freeArea().bottom();
}

std::vector<std::pair<int, bool>> everyCaseByHand()
{
    std::vector<std::pair<int, bool>> params;
    for (int index = 0; index < int(std::size(cases)); ++index)
        for (const bool byKeyboard : {false, true})
            params.emplace_back(index, byKeyboard);
    return params;
}

INSTANTIATE_TEST_SUITE_P(EveryPage, WindowFocusTest, ::testing::ValuesIn(everyCaseByHand()),
                         [](const ::testing::TestParamInfo<std::pair<int, bool>>& param) {
                             return std::string(cases[param.param.first].name)
                                 + (param.param.second ? "ByKeyboard" : "ByPointer");
                         });

} // namespace
} // namespace virodo
