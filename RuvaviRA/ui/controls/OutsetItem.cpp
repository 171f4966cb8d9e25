/*
 * Makes a layout item that gives the layout a widget's sizes minus an outset, then places the
 * widget with the outset added back on every side. The layout so lines up the inner rect while the
 * widget itself reaches beyond it. inner() shrinks each size hint; setGeometry sizes and aligns
 * within the rect it is given, then grows the result. insertOutset swaps the plain item that
 * QBoxLayout makes for one of these.
 */
#include "RuvaviRA/ui/controls/OutsetItem.h"

#include <algorithm>

#include <QBoxLayout>
#include <QStyle>
#include <QWidget>

namespace virodo {

OutsetItem::OutsetItem(QWidget* widget, QMargins outset) : QWidgetItem(widget), m_outset(outset) { }

QSize OutsetItem::inner(QSize outer) const
{
    // An unbounded length stays unbounded; the others shrink, never below 0: 40 with an outset of
    // 4 and 4 gives 32, and 5 gives 0.
    const auto less = [](int length, int by) { return length >= QWIDGETSIZE_MAX ? length : std::max(length - by, 0); };
    return {less(outer.width(), m_outset.left() + m_outset.right()),
            less(outer.height(), m_outset.top() + m_outset.bottom())};
}

QSize OutsetItem::sizeHint() const { return inner(QWidgetItem::sizeHint()); }

QSize OutsetItem::minimumSize() const { return inner(QWidgetItem::minimumSize()); }

QSize OutsetItem::maximumSize() const { return inner(QWidgetItem::maximumSize()); }

int OutsetItem::heightForWidth(int width) const
{
    // Asks the widget at its outer width and gives back its inner height; a negative answer (no
    // height for width) passes through unchanged.
    const int outer = QWidgetItem::heightForWidth(width + m_outset.left() + m_outset.right());
    return outer < 0 ? outer : std::max(outer - m_outset.top() - m_outset.bottom(), 0);
}

QRect OutsetItem::geometry() const { return QWidgetItem::geometry().marginsRemoved(m_outset); }

void OutsetItem::setGeometry(const QRect& rect)
{
    // An empty (hidden) item is not placed.
    if (isEmpty())
        return;
    // Sized and aligned as QWidgetItem does, in layout terms; the widget then takes its room around that.
    QSize size = rect.size().boundedTo(maximumSize());
    const Qt::Alignment placing = alignment();
    if (placing & Qt::AlignHorizontal_Mask)
        size.setWidth(std::min(size.width(), sizeHint().width()));
    if (placing & Qt::AlignVertical_Mask) {
        size.setHeight(
            std::min(size.height(), hasHeightForWidth() ? heightForWidth(size.width()) : sizeHint().height()));
    }
    const Qt::Alignment horizontal = QStyle::visualAlignment(widget()->layoutDirection(), placing);
    int x = rect.x();
    if (horizontal & Qt::AlignRight)
        x += rect.width() - size.width();
    else if (!(horizontal & Qt::AlignLeft))
        x += (rect.width() - size.width()) / 2;
    int y = rect.y();
    if (placing & Qt::AlignBottom)
        y += rect.height() - size.height();
    else if (!(placing & Qt::AlignTop))
        y += (rect.height() - size.height()) / 2;
    // A rect (10, 10, 100, 20), left-aligned at 60 by 20, with an outset of 2 all round, puts the
    // widget at (8, 8), 64 by 24.
    widget()->setGeometry(QRect(QPoint(x, y), size).marginsAdded(m_outset));
}

void insertOutset(QBoxLayout& layout, int index, QWidget* widget, QMargins outset, Qt::Alignment alignment)
{
    // The layout's own insertion makes the widget a child of its widget; its plain item then gives way.
    layout.insertWidget(index, widget, 0, alignment);
    const int at = layout.indexOf(widget);
    // takeAt gives back the item the layout made, which is deleted; the widget stays a child and
    // goes back in at the same index.
    delete layout.takeAt(at);
    auto* item = new OutsetItem(widget, outset);
    item->setAlignment(alignment);
    layout.insertItem(at, item);
}

} // namespace virodo
