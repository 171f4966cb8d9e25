#include "RuvaviRA/ui/controls/Hover.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "model/InstallFixture.h"

namespace virodo {
namespace {

using Section = AppModel::Section;

// The crossings of a desktop's pointer grab. A menu that opens under the pointer takes it before the window
// beneath hears its Leave, and until the menu hides the X11 plugin tells that window no Enter or Leave; the
// offscreen plugin sends the window a Leave as any menu opens, which the widget under the pointer hears. The
// tests see X11's.
class GrabbedCrossings : public QObject {
public:
    GrabbedCrossings() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->windowType() == Qt::Popup && event->type() == QEvent::Show)
            m_popup = widget->geometry().contains(QCursor::pos()) ? widget : nullptr;
        else if (widget && widget->windowType() == Qt::Popup && event->type() == QEvent::Hide)
            m_popup = nullptr;
        const bool crossing = event->type() == QEvent::Enter || event->type() == QEvent::Leave;
        return crossing && m_popup && watched->isWindowType() && watched != m_popup->windowHandle();
    }

private:
    QPointer<QWidget> m_popup; // a menu standing under the pointer, from its Show
};

// The main window over the fake service: "aurora" free to get, "echo" held and installed. The window and the
// other one the pointer may go to stand side by side within the offscreen screen (800 × 600), for the
// platform to find the window under the pointer.
class HoverTest : public testing::InstallTest {
public:
    using InstallTest::model;

    void SetUp() override
    {
        InstallTest::SetUp();
        // The pointer starts clear of both windows, wherever an earlier test left it.
        QCursor::setPos(700, 590);
        addServedProduct("aurora", "Aurora", ProductVirodo::free());
        addHeldProduct("echo", "Echo");
        signIn();
        ASSERT_TRUE(testing::await(model->install(product("echo"))));
        view = std::make_unique<MainView>(*model);
        view->setGeometry(0, 0, 640, 580);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        other.setObjectName("otherWindow");
        other.setGeometry(660, 300, 130, 120);
    }

    void TearDown() override
    {
        view.reset();
        InstallTest::TearDown();
    }

    void open(Section section)
    {
        model->setPath({});
        model->navigate(section);
        QApplication::processEvents();
    }

    // The shown widget named `name`, for the product or section `key` when one is given, scrolled into view.
    QWidget* shown(const char* name, const char* key = nullptr) const
    {
        for (auto* widget : view->findChildren<QWidget*>(QString::fromLatin1(name)))
            if (widget->isVisible() && (!key || keyOf(widget) == QLatin1String(key)))
                return reveal(widget);
        ADD_FAILURE() << "no " << name << " shown";
        return nullptr;
    }

    static QWidget* reveal(QWidget* widget)
    {
        for (auto* holder = widget ? widget->parentWidget() : nullptr; holder; holder = holder->parentWidget())
            if (auto* scroller = qobject_cast<QScrollArea*>(holder))
                scroller->ensureWidgetVisible(widget, 0, 40);
        QApplication::processEvents();
        return widget;
    }

    static QString keyOf(const QWidget* widget)
    {
        for (const char* property : {"productId", "section"})
            if (const QVariant value = widget->property(property); value.isValid())
                return value.toString();
        return {};
    }

    static QString nameOf(const QWidget* widget)
    {
        const QString key = keyOf(widget);
        return widget->objectName() + (key.isEmpty() ? QString() : QLatin1Char(':') + key);
    }
    static bool isLit(const QWidget* widget) { return Hover::of(widget)->isOn(); }

    // Every widget of the window lit under the pointer, by name and key, sorted.
    std::string lit() const
    {
        QStringList names;
        for (const auto* hover : view->findChildren<Hover*>())
            if (hover->isOn())
                names << nameOf(static_cast<const QWidget*>(hover->parent()));
        names.sort();
        return names.join(", ").toStdString();
    }

    // Where the pointer rests on `widget`: at `at`, or the middle of what shows of it.
    static QPoint spot(const QWidget* widget, QPoint at)
    {
        return at.isNull() ? widget->visibleRegion().boundingRect().center() : at;
    }

    // The pointer moved onto `widget`.
    static void point(QWidget* widget, QPoint at = {})
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->visibleRegion().contains(spot(widget, at))) << widget->objectName().toStdString();
        QTest::mouseMove(widget, spot(widget, at));
    }

    // A click as the desktop delivers it, through the window, so that Qt raises a context menu itself.
    static void click(QWidget* widget, Qt::MouseButton button, QPoint at = {})
    {
        ASSERT_NE(widget, nullptr);
        point(widget, at);
        QWidget* window = widget->window();
        QTest::mouseClick(window->windowHandle(), button, {}, widget->mapTo(window, spot(widget, at)));
    }

    static QMenu* openMenu()
    {
        testing::processUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); });
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    // The menu has closed, and what its closing set off has run: the hovers' looks, the platform's crossings.
    static void settle()
    {
        testing::processUntil([] { return !QApplication::activePopupWidget(); });
        QApplication::processEvents();
    }

    GrabbedCrossings crossings;
    std::unique_ptr<MainView> view;
    QWidget other;
};

// Where the user meets a hover-lit widget: the page it stands on, the widget, and where the pointer rests on it.
struct Lit {
    const char* name;
    std::function<QWidget*(HoverTest&)> find;
    QPoint at; // the middle of what shows of it when null
};

// The pointer on the widget, on its page.
QWidget* meet(HoverTest& test, const Lit& lit)
{
    QWidget* widget = lit.find(test);
    if (widget)
        HoverTest::point(widget, lit.at);
    return widget;
}

// A spot on a card's artwork, clear of its button: the card alone lights there, and opens its menu.
const QPoint onArtwork(100, 40);

QWidget* discoverCard(HoverTest& test)
{
    test.open(Section::discover);
    return test.shown("productCard", "aurora");
}

QWidget* myPluginsCard(HoverTest& test)
{
    test.open(Section::library);
    return test.shown("productCard", "echo");
}

// The "Get" button on Aurora's card, which lights with its card.
QWidget* buttonOnDiscoverCard(HoverTest& test)
{
    QWidget* card = discoverCard(test);
    return card ? HoverTest::reveal(card->findChild<PaintedButton*>()) : nullptr;
}

QWidget* productPageMenuButton(HoverTest& test)
{
    test.model->setPath({"echo"});
    QApplication::processEvents();
    return test.shown("productMenuButton");
}

QWidget* signOutButton(HoverTest& test)
{
    test.open(Section::account);
    return test.shown("signOutButton");
}

QWidget* featuredBanner(HoverTest& test)
{
    test.open(Section::discover);
    return test.shown("featuredBanner");
}

QWidget* ownedRow(HoverTest& test)
{
    test.open(Section::account);
    return test.shown("ownedProductRow", "echo");
}

const Lit theDiscoverCard{"DiscoverCard", discoverCard, onArtwork};
const Lit theMyPluginsCard{"MyPluginsCard", myPluginsCard, onArtwork};
const Lit theButtonOnACard{"ButtonOnACard", buttonOnDiscoverCard, {}};

// Right-clicks the lit widget, whose card opens its menu where the pointer is.
QMenu* openCardMenu(QWidget* widget, QPoint at)
{
    HoverTest::click(widget, Qt::RightButton, at);
    QMenu* menu = HoverTest::openMenu();
    EXPECT_TRUE(menu && menu->geometry().contains(QCursor::pos())) << "the menu opens under the pointer";
    return menu;
}

// --- a menu ------------------------------------------------------------------------------------------------

struct MenuCase {
    Lit lit;
    const char* away;    // the widget the pointer goes to while the menu stands; out of the window when null
    const char* awayKey; // its section or product
    const char* litAfter;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.lit.name; }

const MenuCase menuCases[] = {
    {theDiscoverCard, "sidebarRow", "updates", "sidebarRow:updates"},
    {theMyPluginsCard, nullptr, nullptr, ""},
    {theButtonOnACard, "searchField", nullptr, ""},
};

class MenuTest : public HoverTest, public ::testing::WithParamInterface<MenuCase> { };

TEST_P(MenuTest, AWidgetLitUnderAMenuGoesOutWhenTheMenuClosesWithThePointerElsewhere)
{
    const MenuCase& c = GetParam();
    QWidget* widget = meet(*this, c.lit);
    ASSERT_TRUE(widget && isLit(widget)) << lit();
    const std::string litBefore = lit();

    QMenu* menu = openCardMenu(widget, c.lit.at);
    ASSERT_NE(menu, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(lit(), litBefore) << "it stays lit while the menu over it stands";

    if (c.away)
        point(shown(c.away, c.awayKey));
    else
        QTest::mouseMove(view.get(), QPoint(view->width() + 40, 40));
    QTest::keyClick(menu, Qt::Key_Escape);
    settle();
    EXPECT_EQ(lit(), c.litAfter);
    for (auto* card = widget; card; card = card->parentWidget()) {
        if (auto* productCard = qobject_cast<ProductCard*>(card)) {
            EXPECT_EQ(productCard->hoverAmount(), 0) << "the card settles";
        }
    }

    // The pointer back on it lights it again.
    point(widget, c.lit.at);
    EXPECT_EQ(lit(), litBefore);
}

INSTANTIATE_TEST_SUITE_P(Hover, MenuTest, ::testing::ValuesIn(menuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& param) {
                             return std::string(param.param.lit.name);
                         });

// --- a confirmation panel ----------------------------------------------------------------------------------

struct PanelCase {
    Lit lit;
    std::function<void(HoverTest&, QWidget* widget)> ask; // raises the panel, the pointer on the widget
    const char* panel;
};

void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.lit.name; }

// Picks an item of the open menu with the pointer.
void choose(const char* item)
{
    QMenu* menu = HoverTest::openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr) << item;
    HoverTest::click(menu, Qt::LeftButton, menu->actionGeometry(action).center());
}

void uninstallThroughTheMenu(HoverTest&, QWidget* button)
{
    HoverTest::click(button, Qt::LeftButton);
    choose("uninstallItem");
}

void signOut(HoverTest&, QWidget* button) { HoverTest::click(button, Qt::LeftButton); }

// The card's menu shows the product's page, whose own menu asks about uninstalling it.
void uninstallFromTheCardsMenu(HoverTest& test, QWidget* card)
{
    openCardMenu(card, onArtwork);
    choose("showDetailsItem");
    test.settle();
    uninstallThroughTheMenu(test, test.shown("productMenuButton"));
}

const PanelCase panelCases[] = {
    {{"ProductPageMenuButton", productPageMenuButton, {}}, uninstallThroughTheMenu, "uninstallConfirmation"},
    {{"SignOutButton", signOutButton, {}}, signOut, "signOutConfirmation"},
    {theMyPluginsCard, uninstallFromTheCardsMenu, "uninstallConfirmation"},
};

class PanelTest : public HoverTest, public ::testing::WithParamInterface<PanelCase> { };

TEST_P(PanelTest, NothingStaysLitUnderAConfirmationPanelNorAfterItClosesWithThePointerElsewhere)
{
    const PanelCase& c = GetParam();
    QWidget* widget = meet(*this, c.lit);
    ASSERT_TRUE(widget && isLit(widget)) << lit();

    c.ask(*this, widget);
    QPointer<ConfirmationPanel> panel;
    ASSERT_TRUE(testing::processUntil([&] {
        panel = view->findChild<ConfirmationPanel*>(c.panel);
        return panel && panel->isVisible();
    }));
    settle();
    EXPECT_EQ(lit(), "") << "the panel took the pointer";
    // Under the panel the sidebar's rows stay dark too.
    point(shown("sidebarRow", "discover"));
    EXPECT_EQ(lit(), "");

    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(testing::processUntil([&] { return !panel || !panel->isVisible(); }));
    settle();
    EXPECT_EQ(lit(), "sidebarRow:discover");
}

INSTANTIATE_TEST_SUITE_P(Hover, PanelTest, ::testing::ValuesIn(panelCases),
                         [](const ::testing::TestParamInfo<PanelCase>& param) {
                             return std::string(param.param.lit.name);
                         });

// --- the page moving under a still pointer --------------------------------------------------------------------

TEST_F(HoverTest, NothingStaysLitWhenThePageMovesUnderAStillPointer)
{
    struct Case {
        const char* name;
        std::function<void(HoverTest&)> move;
    };
    const Case cases[] = {
        {"the page scrolls",
         [](HoverTest& test) {
             auto* scroller = qobject_cast<QScrollArea*>(test.view->currentPage());
             scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
         }},
        // A search leaves the featured banner out, which moves the grid up.
        {"its layout moves", [](HoverTest& test) { test.model->setSearchText("Aurora"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setSearchText("");
        QTest::mouseMove(view.get(), QPoint(5, view->height() - 5)); // away on the sidebar's foot
        QWidget* card = meet(*this, theDiscoverCard);
        ASSERT_TRUE(card && isLit(card)) << lit();
        const QPoint pointer = QCursor::pos();
        c.move(*this);
        QApplication::processEvents();
        QApplication::processEvents();
        ASSERT_EQ(QCursor::pos(), pointer);
        ASSERT_FALSE(card->isVisible() && card->rect().contains(card->mapFromGlobal(pointer)))
            << "the card moved from under the pointer";
        EXPECT_FALSE(isLit(card)) << lit();
    }
}

// --- another window ----------------------------------------------------------------------------------------

struct WindowCase {
    Lit lit;
    bool opensMenu; // the card's menu stands when the pointer goes
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.lit.name; }

const WindowCase windowCases[] = {
    {theDiscoverCard, true},
    {theButtonOnACard, true},
    {{"FeaturedBanner", featuredBanner, {20, 20}}, false},
    {{"OwnedRow", ownedRow, {}}, false},
};

class WindowTest : public HoverTest, public ::testing::WithParamInterface<WindowCase> { };

TEST_P(WindowTest, AnotherWindowTakingThePointerLeavesNothingLitBehind)
{
    const WindowCase& c = GetParam();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QWidget* widget = meet(*this, c.lit);
    ASSERT_TRUE(widget && isLit(widget)) << lit();
    if (c.opensMenu) {
        ASSERT_NE(openCardMenu(widget, c.lit.at), nullptr);
    }

    // The pointer goes to the other window and clicks there, which closes a menu that stands.
    click(&other, Qt::LeftButton);
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    settle();
    EXPECT_EQ(lit(), "");
}

INSTANTIATE_TEST_SUITE_P(Hover, WindowTest, ::testing::ValuesIn(windowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& param) {
                             return std::string(param.param.lit.name);
                         });

} // namespace
} // namespace virodo
