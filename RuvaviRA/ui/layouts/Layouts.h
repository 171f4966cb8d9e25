#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QRectF>
#include <QSizeF>

#include "RuvaviRA/ui/layouts/ItemListLayout.h"

namespace virodo {

// The plan of a page with a main column and a fixed side column at the trailing edge: side by side while
// both fit at their minimum, else stacked main above side at the full width. A pure function of the width
// and the columns' heights, so the layout below and its tests share one rule.
struct SplitColumns {
    double sideWidth = 0;
    double spacing = 0;
    double minimumMainWidth = 0;

    // A column's height when given a width.
    using HeightForWidth = std::function<double(double width)>;

    // The narrowest width that still shows two columns.
    double switchWidth() const { return sideWidth + (spacing + minimumMainWidth); }
    bool isSideBySide(double width) const { return switchWidth() <= width; }

    // The size for an offered width (none: `switchWidth()`); zero unless there are exactly two columns.
    QSizeF sizeThatFits(std::optional<double> width, std::span<const HeightForWidth> columns) const;
    // The frames of main and side within `bounds`; empty unless there are exactly two columns.
    std::vector<QRectF> place(const QRectF& bounds, std::span<const HeightForWidth> columns) const;
};

// SplitColumns as a Qt layout of two items, with height-for-width, so that a page inside a scroll area
// stacks its columns when the area narrows and grows the scrolled height to match.
class SplitColumnsLayout : public ItemListLayout {
    Q_OBJECT

public:
    explicit SplitColumnsLayout(SplitColumns plan, QWidget* parent = nullptr);

    const SplitColumns& plan() const { return m_plan; }

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<SplitColumns::HeightForWidth> columnHeights() const;

    SplitColumns m_plan;
};

} // namespace virodo
