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
    return item() ? itemHeight(item(), std::min(width, maximumWidth)) : 0;
}

void PageColumnLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    if (!item())
        return;
    const int width = std::min(rect.width(), maximumWidth);
    item()->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height()));
}

ProductGridLayout::ProductGridLayout(QWidget* parent) : ItemListLayout(parent) { }

void ProductGridLayout::moveWidget(QWidget* widget, int index)
{
    auto& list = items();
    const auto found = std::ranges::find(list, widget, &QLayoutItem::widget);
    if (found == list.end())
        return;
    const auto from = static_cast<qsizetype>(found - list.begin());
    const auto to = std::clamp<qsizetype>(index, 0, list.size() - 1);
    if (from != to) {
        list.move(from, to);
        invalidate();
    }
}

QSize ProductGridLayout::sizeHint() const
{
    const int width = static_cast<int>(LibraryRules::gridMaximumColumn);
    return {width, heightForWidth(width)};
}

QSize ProductGridLayout::minimumSize() const { return {static_cast<int>(LibraryRules::gridMinimumColumn) / 2, 0}; }

Qt::Orientations ProductGridLayout::expandingDirections() const { return Qt::Horizontal; }

bool ProductGridLayout::hasHeightForWidth() const { return true; }

int ProductGridLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void ProductGridLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int ProductGridLayout::arrange(const QRect& rect, bool apply) const
{
    QList<QLayoutItem*> shown;
    for (auto* item : items())
        if (!item->isEmpty())
            shown.append(item);
    if (shown.isEmpty())
        return 0;
    const auto columns = LibraryRules::gridColumns(rect.width());
    const double spacing = LibraryRules::gridSpacing;
    const double used = columns.count * columns.width + (columns.count - 1) * spacing;
    const double left = rect.x() + (rect.width() - used) / 2;
    const int cellWidth = static_cast<int>(std::floor(columns.width));
    int y = rect.y();
    for (qsizetype first = 0; first < shown.size(); first += columns.count) {
        const auto last = std::min<qsizetype>(first + columns.count, shown.size());
        int rowHeight = 0;
        for (auto index = first; index < last; ++index)
            rowHeight = std::max(rowHeight, itemHeight(shown[index], cellWidth));
        if (apply)
            for (auto index = first; index < last; ++index) {
                const double x = left + static_cast<double>(index - first) * (columns.width + spacing);
                // Cells keep to the top of their row, at the height they need.
                shown[index]->setGeometry(
                    QRect(static_cast<int>(std::round(x)), y, cellWidth, itemHeight(shown[index], cellWidth)));
            }
        y += rowHeight + static_cast<int>(spacing);
    }
    return y - static_cast<int>(spacing) - rect.y();
}

} // namespace virodo
