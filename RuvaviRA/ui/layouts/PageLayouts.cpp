/*
 * Page-level geometry. makeSeeThrough prepares a scroll area for a page drawn behind it, and
 * PageColumnLayout centres one item, capped at maximumWidth. ProductGridGeometry precomputes a
 * grid's cells once per width: each row is as tall as its tallest cell. It can then answer which
 * items a vertical span covers.
 */
#include "RuvaviRA/ui/layouts/PageLayouts.h"

#include <algorithm>
#include <cmath>

#include <QScrollArea>
#include <QWidget>

#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"

namespace virodo {

void makeSeeThrough(QScrollArea& scroll)
{
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setAutoFillBackground(false);
    scroll.viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll);
    // Never a tab stop of its own, which would show nothing: Tab goes to what it holds, which it scrolls into
    // view, and the keys that scroll come up to it from there.
    scroll.setFocusPolicy(Qt::NoFocus);
}

PageColumnLayout::PageColumnLayout(QWidget* parent) : ItemListLayout(parent) { }

void PageColumnLayout::addItem(QLayoutItem* item)
{
    // Only one item is kept: any previous item is taken out and deleted first. On an empty layout,
    // takeAt gives null and deleting it does nothing.
    delete takeAt(0);
    ItemListLayout::addItem(item);
}

QSize PageColumnLayout::sizeHint() const
{
    if (!item())
        return {};
    const QSize hint = item()->sizeHint();
    return {std::min(hint.width(), maximumWidth), hint.height()};
}

QSize PageColumnLayout::minimumSize() const { return item() ? item()->minimumSize() : QSize(); }

Qt::Orientations PageColumnLayout::expandingDirections() const { return Qt::Horizontal | Qt::Vertical; }

bool PageColumnLayout::hasHeightForWidth() const { return item() && item()->hasHeightForWidth(); }

int PageColumnLayout::heightForWidth(int width) const
{
    // The height is asked at the capped width, the width setGeometry actually gives the item.
    return item() ? itemHeight(item(), std::min(width, maximumWidth)) : 0;
}

void PageColumnLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    if (!item())
        return;
    const int width = std::min(rect.width(), maximumWidth);
    // The item is centred: a 1200 px rect with a cap of 900 puts it at x + 150.
    item()->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height()));
}

ProductGridGeometry::ProductGridGeometry(int width, std::size_t count,
                                         const std::function<int(std::size_t, int)>& heightOf)
    : m_width(width)
{
    const auto columns = LibraryRules::gridColumns(width);
    const double spacing = LibraryRules::gridSpacing;
    m_columns = columns.count;
    m_cellWidth = static_cast<int>(std::floor(columns.width));
    m_pitch = columns.width + spacing;
    // The grid is centred in the width. With width 1000, 4 columns of 220 and spacing 16, the grid
    // is 880 + 48 = 928 wide, so the left edge is 36.
    m_left = (width - (columns.count * columns.width + (columns.count - 1) * spacing)) / 2;
    m_heights.reserve(count);
    int rowHeight = 0;
    int top = 0;
    for (std::size_t index = 0; index < count; ++index) {
        // A new row starts every m_columns items, and its top is the previous row's tallest cell
        // plus the spacing.
        if (index % static_cast<std::size_t>(m_columns) == 0) {
            if (index > 0)
                top += rowHeight + static_cast<int>(spacing);
            m_rowTops.push_back(top);
            rowHeight = 0;
        }
        m_heights.push_back(heightOf(index, m_cellWidth));
        rowHeight = std::max(rowHeight, m_heights.back());
    }
    if (count > 0)
        m_rowTops.push_back(top + rowHeight + static_cast<int>(spacing));
}

int ProductGridGeometry::height() const
{
    // The same integer spacing the constructor added is taken off again, so the height ends at the
    // bottom of the last row.
    return m_rowTops.empty() ? 0 : m_rowTops.back() - static_cast<int>(LibraryRules::gridSpacing);
}

QRect ProductGridGeometry::cell(std::size_t index) const
{
    const auto columns = static_cast<std::size_t>(m_columns);
    const double x = m_left + static_cast<double>(index % columns) * m_pitch;
    // x is rounded per cell from a fractional pitch, so rounding error does not add up across a
    // row; index must be below the count.
    return {static_cast<int>(std::round(x)), m_rowTops[index / columns], m_cellWidth, m_heights[index]};
}

std::pair<std::size_t, std::size_t> ProductGridGeometry::itemsBetween(int top, int bottom) const
{
    if (m_heights.empty() || bottom < top)
        return {0, 0};
    const auto columns = static_cast<std::size_t>(m_columns);
    // The number of real rows; the closing entry is not a row.
    const auto rows = m_rowTops.size() - 1;
    // The first row whose bottom (the next row's top less the spacing) reaches `top`, and the first row
    // that starts below `bottom`.
    const auto spacing = static_cast<int>(LibraryRules::gridSpacing);
    // Worked example: tops {0, 116, 232} with spacing 16 and top 110 give 126, and the first entry
    // after 0 above that is 232, so the first row is 1. Row 0's bottom at 100 is above 110, so it
    // is skipped.
    const auto first = static_cast<std::size_t>(std::upper_bound(m_rowTops.begin() + 1, m_rowTops.end(), top + spacing)
                                                - (m_rowTops.begin() + 1));
    const auto last =
        static_cast<std::size_t>(std::upper_bound(m_rowTops.begin(), m_rowTops.end() - 1, bottom) - m_rowTops.begin());
    // A span above the first row, below the last, or between rows with nothing in it yields an
    // empty range.
    if (first >= std::min(last, rows))
        return {0, 0};
    // A half-open range of item indices; the last row is cut at the item count when it is not
    // full.
    return {first * columns, std::min(last * columns, m_heights.size())};
}

} // namespace virodo
