#include "RuvaviRA/ui/layouts/PageLayouts.h"

#include <vector>

#include <gtest/gtest.h>

#include <QWidget>

namespace virodo {
namespace {

// A cell that needs 100 points of height plus a tenth of its width, as a card with 16:9 artwork would.
class Cell : public QWidget {
public:
    explicit Cell(QWidget* parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return 100 + width / 10; }
    QSize sizeHint() const override { return {300, 130}; }
};

TEST(LibraryPagesLayoutTest, GridPlacesCellsInRowsOfTheColumnCount)
{
    // Cells that need 100 points of height plus a tenth of their width, as a card with 16:9 artwork would.
    const auto cellHeight = [](std::size_t, int width) { return 100 + width / 10; };
    struct Case {
        int width;
        int columns;
        QRect first, second, last;
        int height;
    };
    const Case cases[] = {
        // Four columns of 315.5: two rows of 131 with 22 between.
        {1328, 4, {0, 0, 315, 131}, {338, 0, 315, 131}, {0, 153, 315, 131}, 284},
        // One column held at 420, centred.
        {561, 1, {71, 0, 420, 142}, {71, 164, 420, 142}, {71, 656, 420, 142}, 798},
        {562, 2, {0, 0, 270, 127}, {292, 0, 270, 127}, {0, 298, 270, 127}, 425},
    };
    for (const auto& c : cases) {
        const ProductGridGeometry grid(c.width, 5, cellHeight);
        EXPECT_EQ(grid.columns(), c.columns) << c.width;
        EXPECT_EQ(grid.height(), c.height) << c.width;
        EXPECT_EQ(grid.cell(0), c.first) << c.width;
        EXPECT_EQ(grid.cell(1), c.second) << c.width;
        EXPECT_EQ(grid.cell(4), c.last) << c.width;
    }
    EXPECT_EQ(ProductGridGeometry(900, 0, cellHeight).height(), 0);
}

TEST(LibraryPagesLayoutTest, GridRowsAreAsTallAsTheirTallestCellAndFoundByBand)
{
    // Two columns at 562; the item at 1 is 50 taller, so the first row is 177 high and the second starts at 199.
    const ProductGridGeometry grid(562, 7, [](std::size_t index, int) { return index == 1 ? 177 : 127; });
    EXPECT_EQ(grid.cell(0), QRect(0, 0, 270, 127)) << "a cell keeps to the top of its row, at its own height";
    EXPECT_EQ(grid.cell(2), QRect(0, 199, 270, 127));
    EXPECT_EQ(grid.height(), 199 + 3 * 127 + 2 * 22);
    struct Case {
        int top, bottom;
        std::pair<std::size_t, std::size_t> items;
    };
    const Case cases[] = {
        {0, 0, {0, 2}},     {0, 176, {0, 2}},     {0, 199, {0, 4}},       {177, 198, {0, 0}}, {176, 198, {0, 2}},
        {300, 400, {2, 6}}, {500, 10000, {6, 7}}, {10000, 20000, {0, 0}}, {-500, -1, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid.itemsBetween(c.top, c.bottom), c.items) << c.top << "…" << c.bottom;
}

TEST(LibraryPagesLayoutTest, PageColumnIsAtMost1400WideAndCentred)
{
    QWidget page;
    auto* layout = new PageColumnLayout(&page);
    auto* column = new Cell(&page);
    layout->addWidget(column);
    layout->setGeometry(QRect(0, 0, 1800, 500));
    EXPECT_EQ(column->geometry(), QRect(200, 0, 1400, 500));
    EXPECT_EQ(layout->heightForWidth(1800), 240);
    layout->setGeometry(QRect(0, 0, 900, 500));
    EXPECT_EQ(column->geometry(), QRect(0, 0, 900, 500));
    EXPECT_EQ(layout->heightForWidth(900), 190);
}

} // namespace
} // namespace virodo
