#pragma once

#include <QLayoutItem>
#include <QMargins>

class QBoxLayout;

namespace virodo {

// A widget whose layout rect lies inside its own by `outset`: the layout places what the widget shows (a
// link's text) in line with its neighbours, and the widget keeps, around it, the room for what it draws
// there (its focus ring) instead of moving its content in by that much. The room reaches beyond the rect
// the layout gives, so the parent must have it to spare, or the widget's edges are cut.
class OutsetItem final : public QWidgetItem {
public:
    OutsetItem(QWidget* widget, QMargins outset);

    QMargins outset() const { return m_outset; }

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    int heightForWidth(int width) const override;
    QRect geometry() const override;
    void setGeometry(const QRect& rect) override;

private:
    QSize inner(QSize outer) const;

    QMargins m_outset;
};

// Inserts `widget` into `layout` at `index` (-1: at the end) as an OutsetItem; the widget becomes a child
// of the layout's widget, as with QBoxLayout::insertWidget.
void insertOutset(QBoxLayout& layout, int index, QWidget* widget, QMargins outset, Qt::Alignment alignment = {});

} // namespace virodo
