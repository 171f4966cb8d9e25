#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "RuvaviRA/ui/controls/ScrollArea.h"
#include "RuvaviRA/ui/layouts/PageLayouts.h"
#include "VirodoCore/Catalog.h"

class QHBoxLayout;
class QLabel;
class QScrollBar;
class QVBoxLayout;

namespace virodo {

class AppModel;
class ProductCard;

// The frame every section page puts its rows into: a scrolling column at most 1400 wide, centred, inset
// 36 at the sides, 26 at the top and 44 at the bottom, its rows 30 apart. It draws no background of its
// own, so the window's backdrop shows through; the column paints the shadows its rows cast, in its insets.
class Page : public ScrollArea {
    Q_OBJECT

public:
    explicit Page(QWidget* parent = nullptr);

    // Reads the model afresh. A section's page is kept across visits and synced at each one, so that what
    // it tells by the clock ("checked 5 minutes ago", offers by date) is as of the visit.
    virtual void sync() { }

    // Appends a row below the others.
    void addRow(QWidget* row);
    QWidget* column() const { return m_column; }

private:
    QWidget* m_column;
    QVBoxLayout* m_rows;
};

// The first row of a section page: a gold caption, a large serif title, an optional subtitle, and the
// page's buttons at the right, level with the bottom of the texts.
class PageHeader : public QWidget {
    Q_OBJECT

public:
    PageHeader(const QString& caption, const QString& title, const std::optional<QString>& subtitle,
               QWidget* parent = nullptr);

    QString subtitle() const;
    void setSubtitle(const std::optional<QString>& subtitle);
    QHBoxLayout* actions() const { return m_actions; }

private:
    QLabel* m_subtitle;
    QHBoxLayout* m_actions;
};

// Product cards in adaptive columns (`ProductGridGeometry`), in the order given, of which only those in
// view and a little around it are built: as the page scrolls, a card whose product has left the view is
// given a product that has come in, and the rest of the scrolled height is arithmetic. While its product
// stays in view a card stays too, refreshed with the current product, so a reload that renames a product
// renames its card and leaves the others alone; so does the card holding the keyboard focus, wherever it is.
class ProductGrid : public QWidget {
    Q_OBJECT

public:
    explicit ProductGrid(AppModel& model, QWidget* parent = nullptr);

    void setProducts(std::vector<Product> products);
    const std::vector<Product>& products() const { return m_products; }
    // The card showing the product, while it has one.
    ProductCard* card(const std::string& productId) const;
    // The cards built, in the order of their products.
    std::vector<ProductCard*> cards() const;
    // Where the product's card stands in the grid, built or not; empty for a product not in it.
    QRect cellOf(const std::string& productId) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    const ProductGridGeometry& geometryAt(int width) const;
    int cardHeight(std::size_t index, int cellWidth) const;
    // Builds the cards of the products in view, gives the others' cards back, and places them all.
    void placeCards();
    // Puts the built cards in the window's focus chain in the order of their products.
    void orderFocusChain();
    // Gives the product at `index` a card (a spare one when there is one) and places it.
    ProductCard* bind(std::size_t index);
    void followScroller();
    // The band of the grid worth building: what the scroller shows of it, and a half view above and below.
    std::pair<int, int> band() const;
    void relayout();
    void updateKinds();
    void updateKind(const std::string& productId);
    // The built card holding `widget`, if any.
    ProductCard* cardHolding(const QWidget* widget) const;

    AppModel& m_model;
    std::vector<Product> m_products;
    std::unordered_map<std::string, std::size_t> m_indexOf;
    std::vector<int> m_kinds; // `ProductCard::layoutKind` of each product
    std::map<std::string, ProductCard*> m_cards;
    std::vector<ProductCard*> m_spare;
    // Whether a card was made or given another product since the focus chain was put in order.
    bool m_chainOutOfOrder = false;
    // Measures the height of each kind; hidden and never shown.
    ProductCard* m_measure = nullptr;
    mutable std::map<std::pair<int, int>, int> m_kindHeights; // by cell width and kind
    mutable std::optional<ProductGridGeometry> m_geometry;
    // Of the scroll area the grid is in, when it is in one.
    QPointer<QWidget> m_viewport;
    QPointer<QScrollBar> m_scrollBar;
};

// The products of `products` that the model's search lets through, in their order.
std::vector<Product> matchingSearch(const AppModel& model, const std::vector<Product>& products);

// A line of text centred in the page column, with room above and below.
QLabel* centredLine(const QString& text, const char* objectName, int inset, QWidget* parent);

} // namespace virodo
