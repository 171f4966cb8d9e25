#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <QRect>

#include "RuvaviRA/ui/layouts/ItemListLayout.h"

class QScrollArea;

namespace virodo {

// Makes `scroll` a vertical scroller that draws nothing of its own, so the window's backdrop shows through,
// whose content takes its width and whose bars are the theme's thin ones.
void makeSeeThrough(QScrollArea& scroll);

// The section pages' column: one item at most `maximumWidth` wide (1400), centred in whatever width the
// page has, with the height its content needs at that width. Height-for-width, so that a page in a scroll
// area grows its scrolled height as the window narrows.
class PageColumnLayout : public ItemListLayout {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 1400;

    explicit PageColumnLayout(QWidget* parent = nullptr);

    // Takes the place of the item there was, which is deleted.
    void addItem(QLayoutItem* item) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    QLayoutItem* item() const { return itemAt(0); }
};

// Where the product grid puts its cells: columns of 270 to 420 points with 22 between them and between rows
// (the count from `LibraryRules::gridColumns`), filled left to right in the order of the items, each cell as
// tall as its item needs at the column width and a row as tall as its tallest cell. Columns held at 420 leave
// the rest of the width on both sides, so the grid stays centred. Worked out by arithmetic alone, so that a
// grid of thousands of items places the few it shows without a widget for each of the others.
class ProductGridGeometry {
public:
    // `heightOf(index, cellWidth)` is the height item `index` needs at the cell width.
    ProductGridGeometry(int width, std::size_t count, const std::function<int(std::size_t, int)>& heightOf);

    int width() const { return m_width; }
    int columns() const { return m_columns; }
    int cellWidth() const { return m_cellWidth; }
    // From the top of the first row to the bottom of the last; 0 without items.
    int height() const;
    // The cell of item `index`, at the top of its row.
    QRect cell(std::size_t index) const;
    // The items [first, last) of the rows that reach into the band from `top` to `bottom`.
    std::pair<std::size_t, std::size_t> itemsBetween(int top, int bottom) const;

private:
    int m_width;
    int m_columns;
    int m_cellWidth;
    double m_left;
    double m_pitch;
    std::vector<int> m_heights;
    std::vector<int> m_rowTops; // one per row, then the end of the last row plus the spacing
};

} // namespace virodo
