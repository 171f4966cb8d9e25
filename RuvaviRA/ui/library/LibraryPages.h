#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QScrollArea>
#include <QWidget>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "VirodoCore/Catalog.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace virodo {

class CapsLabel;
class GoldButton;
class ProductCard;
class ProductGridLayout;
class QuietButton;

// The frame every section page puts its rows into: a scrolling column at most 1400 wide, centred, inset
// 36 at the sides, 26 at the top and 44 at the bottom, its rows 30 apart. It draws no background of its
// own, so the window's backdrop shows through.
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

// "My Plugins": the products held or installed, narrowed by the search, counted in the header, with
// "Update All" from two pending updates; an empty library invites the user to Discover.
class LibraryPage : public Page {
    Q_OBJECT

public:
    explicit LibraryPage(AppModel& model, QWidget* parent = nullptr);

    void sync();

private:
    AppModel& m_model;
    PageHeader* m_header;
    GoldButton* m_updateAll;
    QWidget* m_empty;
    QLabel* m_noMatches;
    ProductGrid* m_grid;
};

class FeaturedBanner;

// "Discover": the whole catalogue under the featured product's banner, narrowed by the search; while the
// catalogue is empty, a line says why.
class DiscoverPage : public Page {
    Q_OBJECT

public:
    explicit DiscoverPage(AppModel& model, QWidget* parent = nullptr);

    void sync();

private:
    AppModel& m_model;
    QLabel* m_message;
    FeaturedBanner* m_banner;
    QWidget* m_products;
    ProductGrid* m_grid;
    QLabel* m_noMatches;
};

class UpdateRow;

// "Updates": the pending updates one row each, when the library was last checked, "Check Now" and, from
// two updates, "Update All".
class UpdatesPage : public Page {
    Q_OBJECT

public:
    explicit UpdatesPage(AppModel& model, QWidget* parent = nullptr);

    void sync();

private:
    AppModel& m_model;
    PageHeader* m_header;
    QuietButton* m_checkNow;
    GoldButton* m_updateAll;
    QWidget* m_upToDate;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    KeyedWidgets<UpdateRow> m_rowsById;
};

// The page the main window shows for a section (the account page for `account`), under the name the
// window's page stack gives its root page, "sectionPage", with the section's raw value as "section".
QWidget* makeLibrarySectionPage(AppModel& model, AppModel::Section section, QWidget* parent);

} // namespace virodo
