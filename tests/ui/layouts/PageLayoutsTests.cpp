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
    QWidget grid;
    auto* layout = new ProductGridLayout(&grid);
    std::vector<Cell*> cells;
    for (int i = 0; i < 5; ++i) {
        cells.push_back(new Cell(&grid));
        layout->addWidget(cells.back());
    }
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
        EXPECT_EQ(layout->heightForWidth(c.width), c.height) << c.width;
        grid.resize(c.width, c.height);
        layout->setGeometry(QRect(0, 0, c.width, c.height));
        EXPECT_EQ(cells[0]->geometry(), c.first) << c.width;
        EXPECT_EQ(cells[1]->geometry(), c.second) << c.width;
        EXPECT_EQ(cells[4]->geometry(), c.last) << c.width;
    }
    layout->moveWidget(cells[4], 0);
    layout->setGeometry(QRect(0, 0, 562, 425));
    EXPECT_EQ(cells[4]->geometry(), QRect(0, 0, 270, 127));
    EXPECT_EQ(cells[0]->geometry(), QRect(292, 0, 270, 127));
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
