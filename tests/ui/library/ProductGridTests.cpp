#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "RuvaviRA/ui/library/Page.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using testing::instant;
using testing::LibraryViewsTest;

constexpr std::size_t manyProducts = 2000;

// Counts the paint events that reach each product card or anything inside it, by the card's product.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(ProductGrid& grid) : m_grid(grid) { QApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }

    std::map<QString, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            for (auto* widget = qobject_cast<QWidget*>(watched); widget; widget = widget->parentWidget())
                if (auto* card = qobject_cast<ProductCard*>(widget); card && card->parentWidget() == &m_grid) {
                    ++counts[card->productId()];
                    break;
                }
        return false;
    }

private:
    ProductGrid& m_grid;
};

// A catalogue far longer than a window: free products with a "Get" button, every seventh one held back for
// sale without an entitlement, which shows no button and leaves its card shorter.
class ProductGridTest : public LibraryViewsTest {
protected:
    std::vector<Product> catalogue;
    Page page;
    ProductGrid* grid = nullptr;

    void SetUp() override
    {
        LibraryViewsTest::SetUp();
        service.addProduct(product("seed", "Seed", release("1.0.0", instant(2026, 2, 1))));
        signIn();
        for (std::size_t index = 0; index < manyProducts; ++index) {
            const auto number = std::to_string(index);
            catalogue.push_back(product("p" + number, "Product " + number, release("1.0.0", instant(2026, 2, 1)),
                                        index % 7 == 3 ? ProductVirodo::paid() : ProductVirodo::free()));
        }
        grid = new ProductGrid(*model);
        page.addRow(grid);
        grid->setProducts(catalogue);
        show(page, {1220, 800});
        // The window gave the first button the focus, which would keep its card wherever the view goes.
        if (auto* focused = QApplication::focusWidget())
            focused->clearFocus();
    }

    QScrollBar& scrollBar() { return *page.verticalScrollBar(); }

    // Scrolls until the product's cell stands at the top of the view.
    void scrollTo(std::size_t index)
    {
        const QRect cell = grid->cellOf(catalogue[index].id);
        scrollBar().setValue(grid->mapTo(page.widget(), cell.topLeft()).y());
        QApplication::processEvents();
    }

    static int indexOf(const ProductCard* card) { return card->productId().mid(1).toInt(); }

    // The card holding the keyboard focus.
    static ProductCard* focusedCard()
    {
        QWidget* widget = QApplication::focusWidget();
        while (widget && !qobject_cast<ProductCard*>(widget))
            widget = widget->parentWidget();
        return static_cast<ProductCard*>(widget);
    }

    // Every card built stands in its product's cell, shows its product, and its products follow one another.
    void expectCardsInPlace()
    {
        std::map<QString, std::size_t> positions;
        for (std::size_t position = 0; position < catalogue.size(); ++position)
            positions[QString::fromStdString(catalogue[position].id)] = position;
        const auto cards = grid->cards();
        ASSERT_FALSE(cards.empty());
        for (std::size_t position = 0; position < cards.size(); ++position) {
            auto* card = cards[position];
            const auto id = card->productId().toStdString();
            EXPECT_EQ(positions.at(card->productId()), positions.at(cards.front()->productId()) + position) << id;
            EXPECT_EQ(card->geometry(), grid->cellOf(id)) << id;
            EXPECT_EQ(card->height(), card->heightForWidth(card->width())) << id << ": the height of its kind";
            EXPECT_EQ(card->findChild<QLabel*>("cardName")->text(), QString::fromStdString(card->product().name));
            EXPECT_TRUE(card->isVisible()) << id;
        }
        // In the window's focus chain in that order too: Tab into the grid, and the focus of a card's control
        // that goes, follow the chain.
        std::vector<ProductCard*> chained;
        QWidget* window = grid->window();
        for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain())
            if (auto* card = qobject_cast<ProductCard*>(widget); card && std::ranges::count(cards, card) > 0)
                chained.push_back(card);
        EXPECT_EQ(chained, cards);
    }
};

TEST_F(ProductGridTest, OnlyTheCardsInViewAreBuiltAndScrollingGivesThemToTheProductsComingIn)
{
    const auto built = grid->findChildren<ProductCard*>().size();
    EXPECT_LE(built, 40) << "a screenful and a little more, not " << manyProducts;
    EXPECT_EQ(grid->cards().front()->productId(), "p0");
    expectCardsInPlace();
    // The scrolled height holds every product: the last one's cell is in the grid, and can be scrolled to.
    const QRect last = grid->cellOf(catalogue.back().id);
    EXPECT_EQ(grid->height(), last.bottom() + 1);
    EXPECT_GE(scrollBar().maximum() + page.viewport()->height(), grid->mapTo(page.widget(), last.bottomLeft()).y());
    // Marked by product, so that a card given another product shows by its mark.
    for (auto* card : grid->cards())
        card->setProperty("firstProduct", card->productId());

    for (const std::size_t index : std::initializer_list<std::size_t>{1000, manyProducts - 1, 500, 0}) {
        scrollTo(index);
        ASSERT_NE(grid->card(catalogue[index].id), nullptr) << index;
        expectCardsInPlace();
        EXPECT_EQ(grid->findChildren<ProductCard*>().size(), built) << "the same cards, given other products";
    }
    // Back at the top, the first products have cards again, some of them cards of other products before.
    int recycled = 0;
    for (auto* card : grid->cards())
        recycled += card->property("firstProduct") != card->productId() ? 1 : 0;
    EXPECT_GT(recycled, 0);
}

TEST_F(ProductGridTest, AReloadThatChangesOneProductTouchesOnlyItsCard)
{
    scrollTo(700);
    for (auto* card : grid->cards())
        card->setProperty("firstProduct", card->productId());
    const auto shownBefore = grid->cards().size();
    // In view, at the top: the cards above and below it are built but not painted.
    const std::size_t renamed = 701;
    PaintCounter paints(*grid);

    catalogue[renamed].name = "Renamed";
    grid->setProducts(catalogue);
    // The cards that need it are painted together, in one pass.
    ASSERT_TRUE(testing::processUntil([&] { return !paints.counts.empty(); }));

    ASSERT_EQ(grid->cards().size(), shownBefore);
    for (auto* card : grid->cards())
        EXPECT_EQ(card->property("firstProduct"), card->productId()) << "each card kept its product";
    EXPECT_EQ(grid->card(catalogue[renamed].id)->findChild<QLabel*>("cardName")->text(), "Renamed");
    EXPECT_EQ(paints.counts.size(), 1u);
    EXPECT_TRUE(paints.counts.contains(QString::fromStdString(catalogue[renamed].id)));

    // A product gone from the list gives its card back; the cards after it move up a cell.
    const auto removed = catalogue[renamed].id;
    catalogue.erase(catalogue.begin() + static_cast<std::ptrdiff_t>(renamed));
    grid->setProducts(catalogue);
    QApplication::processEvents();
    EXPECT_EQ(grid->card(removed), nullptr);
    expectCardsInPlace();
}

TEST_F(ProductGridTest, ACardGivenAnotherProductHoversOpensAndOffersTheMenuOfItsNewProduct)
{
    auto* card = grid->cards().front();
    card->setProperty("firstProduct", card->productId());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    ASSERT_TRUE(card->isHovering());
    // Far down, the hovered card is given a product further on, and starts at rest.
    scrollTo(1200);
    ASSERT_NE(card->property("firstProduct"), card->productId()) << "the card shows another product now";
    ASSERT_TRUE(card->isVisible());
    const auto id = card->productId().toStdString();
    EXPECT_FALSE(card->isHovering());
    EXPECT_EQ(card->hoverAmount(), 0);

    QApplication::sendEvent(card, &enter);
    EXPECT_EQ(card->hoverAmount(), 1);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() - 4));
    EXPECT_EQ(model->path(), std::vector<std::string>{id});
    model->setPath({});
    auto* accessible = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), card->product().name.c_str());
    accessible->actionInterface()->doAction("Show Details");
    EXPECT_EQ(model->path(), std::vector<std::string>{id});
    model->setPath({});

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 20), card->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(card, &menuEvent);
    auto* menu = card->findChild<QMenu*>("productMenu");
    ASSERT_NE(menu, nullptr);
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_EQ(model->path(), std::vector<std::string>{id}) << "the menu acts on the card's product now";
}

TEST_F(ProductGridTest, TabMovesThroughTheProductsInOrderBeyondTheCardsBuilt)
{
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // From the last product with a card, Tab goes on to the next product, building its card.
    auto cards = grid->cards();
    std::size_t from = static_cast<std::size_t>(indexOf(cards.back()));
    while (from % 7 == 3)
        --from;
    auto* get = grid->card(catalogue[from].id)->findChild<QWidget*>("claimButton");
    ASSERT_NE(get, nullptr);
    get->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), get);

    std::vector<int> visited;
    for (int press = 0; press < 30; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(focusedCard(), nullptr) << "the focus stays among the cards";
        visited.push_back(indexOf(focusedCard()));
    }
    // Each card is a stop, then its button where it has one.
    std::vector<int> expected;
    for (auto index = static_cast<int>(from) + 1; expected.size() < visited.size(); ++index) {
        expected.push_back(index);
        if (index % 7 != 3 && expected.size() < visited.size())
            expected.push_back(index);
    }
    EXPECT_EQ(visited, expected) << "every product in order, its card and then its button";
    // The view followed the focus, and built no more cards than a screenful.
    auto* focused = QApplication::focusWidget();
    EXPECT_TRUE(page.viewport()->rect().contains(focused->mapTo(page.viewport(), focused->rect().center())));
    expectCardsInPlace();
    EXPECT_LE(grid->findChildren<ProductCard*>().size(), 40);

    // Shift+Tab goes back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_NE(focusedCard(), nullptr);
    EXPECT_EQ(indexOf(focusedCard()), expected[expected.size() - 2]);

    // Scrolled far away, the card holding the focus keeps it, and its product.
    const QString focusedProduct = focusedCard()->productId();
    scrollTo(1500);
    ASSERT_NE(grid->card(focusedProduct.toStdString()), nullptr);
    EXPECT_TRUE(grid->card(focusedProduct.toStdString())->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(ProductGridTest, ACardsControlDisabledUnderTheFocusNeitherWalksTheGridNorScrollsInAnyWindow)
{
    // The last card of a row below the first screen, with a button, scrolled to the view's foot: the next
    // product's card lies below it.
    std::size_t last = 0;
    const auto rowEnds = [&](std::size_t index) {
        return grid->cellOf(catalogue[index + 1].id).y() != grid->cellOf(catalogue[index].id).y();
    };
    while (last % 7 == 3 || !rowEnds(last) || grid->cellOf(catalogue[last].id).bottom() < page.viewport()->height())
        ++last;
    QLineEdit elsewhere;
    elsewhere.move(1300, 0);
    elsewhere.show();
    for (const bool inAnotherWindow : {false, true}) {
        SCOPED_TRACE(inAnotherWindow ? "another window active" : "its window active");
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        const QRect cell = grid->cellOf(catalogue[last].id);
        scrollBar().setValue(grid->mapTo(page.widget(), cell.bottomLeft()).y() + 1 - page.viewport()->height());
        QApplication::processEvents();
        auto* get = grid->card(catalogue[last].id)->findChild<QWidget*>("claimButton");
        ASSERT_NE(get, nullptr);
        get->setEnabled(true);
        get->setFocus(Qt::MouseFocusReason);
        if (inAnotherWindow) {
            elsewhere.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        }
        const int scrolledTo = scrollBar().value();
        const auto built = grid->cards();

        get->setEnabled(false);
        QApplication::processEvents();
        EXPECT_EQ(scrollBar().value(), scrolledTo);
        EXPECT_EQ(grid->cards(), built) << "no card built for the product below";
        EXPECT_EQ(page.focusWidget(), grid->card(catalogue[last].id)) << "its own card, in view";

        // Scrolled far away, the card holding the window's focus keeps it, and its product.
        scrollTo(1500);
        ASSERT_NE(grid->card(catalogue[last].id), nullptr);
        EXPECT_EQ(page.focusWidget(), grid->card(catalogue[last].id));
        scrollBar().setValue(0);
        QApplication::processEvents();
    }
}

} // namespace
} // namespace virodo
