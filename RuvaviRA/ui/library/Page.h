#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QScrollArea>
#include <QWidget>

#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "VirodoCore/Catalog.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace virodo {

class AppModel;
class ProductCard;
class ProductGridLayout;

// The frame every section page puts its rows into: a scrolling column at most 1400 wide, centred, inset
// 36 at the sides, 26 at the top and 44 at the bottom, its rows 30 apart. It draws no background of its
// own, so the window's backdrop shows through; the column paints the shadows its rows cast, in its insets.
class Page : public QScrollArea {
    Q_OBJECT

public:
    explicit Page(QWidget* parent = nullptr);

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

// Product cards in adaptive columns (`ProductGridLayout`), in the order given. A card belongs to its
// product identifier: it stays when the list changes and is refreshed with the current product, so a
// reload that renames a product renames its card.
class ProductGrid : public QWidget {
    Q_OBJECT

public:
    explicit ProductGrid(AppModel& model, QWidget* parent = nullptr);

    void setProducts(const std::vector<Product>& products);
    ProductCard* card(const std::string& productId) const;
    // The cards in the order shown.
    std::vector<ProductCard*> cards() const;

private:
    AppModel& m_model;
    ProductGridLayout* m_layout;
    KeyedWidgets<ProductCard> m_cards;
};

// The products of `products` that the model's search lets through, in their order.
std::vector<Product> matchingSearch(const AppModel& model, const std::vector<Product>& products);

// A line of text centred in the page column, with room above and below.
QLabel* centredLine(const QString& text, const char* objectName, int inset, QWidget* parent);

} // namespace virodo
