/*
 * Computes the page's two-column plan as plain arithmetic and applies it as a Qt layout.
 * SplitColumnsLayout wraps each item's height-for-width in a callback, removes its margins, asks
 * SplitColumns for a size or for frames, and adds the margins back.
 */
#include "RuvaviRA/ui/layouts/Layouts.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

namespace virodo {

QSizeF SplitColumns::sizeThatFits(std::optional<double> width, std::span<const HeightForWidth> columns) const
{
    if (columns.size() != 2)
        return {0, 0};
    // With no width offered, the size is taken at the switch width. For side 280, spacing 24 and
    // minimum main 400, that is 704, which leaves the main column 704 - 280 - 24 = 400.
    const double w = width.value_or(switchWidth());
    if (isSideBySide(w))
        return {w, std::max(columns[0](w - sideWidth - spacing), columns[1](sideWidth))};
    // When stacked, each column gets the full width, and the height is their sum plus the spacing.
    return {w, columns[0](w) + spacing + columns[1](w)};
}

std::vector<QRectF> SplitColumns::place(const QRectF& bounds, std::span<const HeightForWidth> columns) const
{
    if (columns.size() != 2)
        return {};
    const double w = bounds.width();
    if (isSideBySide(w)) {
        const double mainWidth = w - sideWidth - spacing;
        return {QRectF(bounds.left(), bounds.top(), mainWidth, columns[0](mainWidth)),
                QRectF(bounds.right() - sideWidth, bounds.top(), sideWidth, columns[1](sideWidth))};
    }
    const double mainHeight = columns[0](w);
    return {QRectF(bounds.left(), bounds.top(), w, mainHeight),
            QRectF(bounds.left(), bounds.top() + mainHeight + spacing, w, columns[1](w))};
}

SplitColumnsLayout::SplitColumnsLayout(SplitColumns plan, QWidget* parent) : ItemListLayout(parent), m_plan(plan) { }

std::vector<SplitColumns::HeightForWidth> SplitColumnsLayout::columnHeights() const
{
    std::vector<SplitColumns::HeightForWidth> heights;
    for (QLayoutItem* item : items())
        heights.emplace_back(
            [item](double width) -> double { return itemHeight(item, static_cast<int>(std::floor(width))); });
    return heights;
}

QSize SplitColumnsLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const QSizeF size = m_plan.sizeThatFits(std::nullopt, columnHeights());
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())))
        .grownBy(margins);
}

// Narrow enough to stack; the height follows from the width through heightForWidth.
QSize SplitColumnsLayout::minimumSize() const
{
    if (items().size() != 2)
        return QSize(0, 0).grownBy(contentsMargins());
    // When stacked, each column gets the full width, so the minimum width is the larger of the two
    // minima; the height is left to heightForWidth.
    const int width = std::max(items()[0]->minimumSize().width(), items()[1]->minimumSize().width());
    return QSize(width, 0).grownBy(contentsMargins());
}

Qt::Orientations SplitColumnsLayout::expandingDirections() const { return Qt::Horizontal; }

bool SplitColumnsLayout::hasHeightForWidth() const { return true; }

int SplitColumnsLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Margins come off before planning, clamped at zero for a width narrower than the margins.
    const double inner = std::max(0, width - margins.left() - margins.right());
    const double height = m_plan.sizeThatFits(inner, columnHeights()).height();
    return static_cast<int>(std::ceil(height)) + margins.top() + margins.bottom();
}

void SplitColumnsLayout::setGeometry(const QRect& rect)
{
    // The base call records the rect as the layout's geometry before the items are placed.
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const std::vector<QRectF> frames = m_plan.place(QRectF(inner), columnHeights());
    for (qsizetype i = 0; i < items().size(); ++i) {
        // An item the plan does not place gets no room rather than a stray default spot.
        const QRect frame = i < static_cast<qsizetype>(frames.size()) ? frames[i].toAlignedRect() : QRect();
        items()[i]->setGeometry(frame);
    }
}

} // namespace virodo
