#pragma once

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

// The product grid: columns of 270 to 420 points with 22 between them and between rows (the count from
// `LibraryRules::gridColumns`), filled left to right in the order the items were added, each cell as tall
// as its item needs at the column width and a row as tall as its tallest cell. Columns held at 420 leave
// the rest of the width on both sides, so the grid stays centred.
class ProductGridLayout : public ItemListLayout {
    Q_OBJECT

public:
    explicit ProductGridLayout(QWidget* parent = nullptr);

    // Moves the item of `widget` to `index`, keeping the widget.
    void moveWidget(QWidget* widget, int index);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (or only measures when `apply` is false); returns the height used.
    int arrange(const QRect& rect, bool apply) const;
};

} // namespace virodo
