/*
 * Tests SplitColumns, a plan that sets a main and a side column side by side from its switch width
 * upwards and stacks them below it, and SplitColumnsLayout, which applies that plan to widgets.
 * The plain tests pass height-for-width callbacks that record the widths they are asked about, and
 * compare sizes and frames with hand-worked values. The widget tests check that only exactly two
 * items are laid out, and that a page inside a QScrollArea restacks and resizes its scrolled
 * height as it is narrowed and widened.
 */
#include "RuvaviRA/ui/layouts/Layouts.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace virodo {
namespace {

// The account page's plan: two columns from 722 points on.
constexpr SplitColumns accountPlan{.sideWidth = 320, .spacing = 22, .minimumMainWidth = 380};

// A main column that wraps like text (narrower is taller) and a side column of fixed height, each
// recording the widths it was asked about.
struct Columns {
    std::vector<double> mainWidths;
    std::vector<double> sideWidths;

    std::vector<SplitColumns::HeightForWidth> two()
    {
        return {[this](double w) {
                    mainWidths.push_back(w);
                    // Narrower is taller: 500 at 380 wide, about 263.5 at 721, and about 279.4 at
                    // 680.
                    return 190000 / w;
                },
                [this](double w) {
                    sideWidths.push_back(w);
                    return 300.0;
                }};
    }
};

TEST(SplitColumnsTest, SizesAndPlacesByTheSwitchWidth)
{
    struct Case {
        std::string name;
        std::optional<double> width;
        bool sideBySide;
        QSizeF size;
        QRectF main;
        QRectF side;
    };
    // Side by side, the main column gets the width minus 342 (380 at 722, 680 at 1022) and the
    // side column starts 22 after it, with a total height equal to the taller column. Stacked,
    // both columns take the full width and the side column starts 22 below the main one.
    const std::vector<Case> cases = {
        {"at the switch point", 722, true, {722, 500}, {0, 0, 380, 500}, {402, 0, 320, 300}},
        {"just below it",
         721,
         false,
         {721, 190000.0 / 721 + 22 + 300},
         {0, 0, 721, 190000.0 / 721},
         {0, 190000.0 / 721 + 22, 721, 300}},
        {"above it: the main column takes the rest",
         1022,
         true,
         {1022, 300},
         {0, 0, 680, 190000.0 / 680},
         {702, 0, 320, 300}},
        {"unspecified: exactly the switch width", std::nullopt, true, {722, 500}, {0, 0, 380, 500}, {402, 0, 320, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Columns columns;
        // An unspecified width is taken as exactly the switch width.
        EXPECT_EQ(accountPlan.isSideBySide(c.width.value_or(accountPlan.switchWidth())), c.sideBySide);
        EXPECT_EQ(accountPlan.sizeThatFits(c.width, columns.two()), c.size);
        // The side column is asked about 320 when side by side and about the full width when
        // stacked.
        EXPECT_EQ(columns.sideWidths.front(), c.sideBySide ? 320 : c.size.width());

        const std::vector<QRectF> frames = accountPlan.place(QRectF(QPointF(0, 0), c.size), columns.two());
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], c.main);
        EXPECT_EQ(frames[1], c.side);
    }
}

TEST(SplitColumnsTest, PlacesWithinBoundsThatDoNotStartAtTheOrigin)
{
    Columns columns;
    const std::vector<QRectF> frames = accountPlan.place(QRectF(10, 20, 722, 999), columns.two());
    ASSERT_EQ(frames.size(), 2u);
    // Frames are offset by the bounds' origin, and the extra height of 999 does not stretch the
    // main column past its 500.
    EXPECT_EQ(frames[0], QRectF(10, 20, 380, 500));
    EXPECT_EQ(frames[1], QRectF(412, 20, 320, 300));
}

TEST(SplitColumnsTest, AnyOtherNumberOfColumnsHasNoSizeAndNoPlaces)
{
    for (std::size_t count : {0u, 1u, 3u}) {
        SCOPED_TRACE(count);
        // With 0, 1 or 3 callbacks the plan gives a zero size and no frames at all.
        const std::vector<SplitColumns::HeightForWidth> columns(count, [](double) { return 100.0; });
        EXPECT_EQ(accountPlan.sizeThatFits(900, columns), QSizeF(0, 0));
        EXPECT_TRUE(accountPlan.place(QRectF(0, 0, 900, 600), columns).empty());
    }
}

TEST(SplitColumnsLayoutTest, LaysOutNothingButTwoItems)
{
    QWidget page;
    auto* layout = new SplitColumnsLayout(accountPlan, &page);
    std::vector<QWidget*> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(new QWidget);
        children.back()->setFixedHeight(100);
        layout->addWidget(children.back());
    }
    page.resize(900, 400);
    layout->activate();
    EXPECT_EQ(layout->heightForWidth(900), 0);
    // With three items nothing is placed, so every child keeps an empty geometry.
    for (QWidget* child : children)
        EXPECT_TRUE(child->geometry().isEmpty());

    // Deleting a child widget takes it out of its layout. The remaining two then sit side by side
    // at 900: the side column at 900 - 320 = 580, with both columns 100 high.
    delete children.back(); // two left: laid out again
    layout->activate();
    EXPECT_EQ(layout->heightForWidth(900), 100);
    EXPECT_EQ(children[1]->geometry(), QRect(580, 0, 320, 100));
}

// A page the way the account and product pages build it: wrapping text beside a fixed-height panel.
class SplitColumnsPage : public ::testing::Test {
protected:
    SplitColumnsPage()
    {
        auto* page = new QWidget;
        layout = new SplitColumnsLayout(accountPlan, page);
        // The text is repeated so that it wraps over several lines at both test widths.
        main = new QLabel(QString("Words that wrap onto more lines as the column narrows. ").repeated(30));
        main->setWordWrap(true);
        side = new QWidget;
        side->setFixedHeight(240);
        layout->addWidget(main);
        layout->addWidget(side);
        scrollArea.setWidgetResizable(true);
        scrollArea.setFrameShape(QFrame::NoFrame);
        scrollArea.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea.setWidget(page);
        scrollArea.show();
    }

    void resizeTo(int width)
    {
        scrollArea.resize(width, 300);
        // Processing events delivers the resize to the scroll area and its page before the layout
        // is activated.
        QApplication::processEvents();
        scrollArea.widget()->layout()->activate();
    }

    QScrollArea scrollArea;
    SplitColumnsLayout* layout = nullptr;
    QLabel* main = nullptr;
    QWidget* side = nullptr;
};

TEST_F(SplitColumnsPage, StacksInAScrollAreaWhenNarrowedAndGoesBackWhenWidened)
{
    resizeTo(900);
    EXPECT_EQ(side->geometry(), QRect(580, 0, 320, 240));
    EXPECT_EQ(main->geometry().topLeft(), QPoint(0, 0));
    // 900 - 320 - 22 = 558.
    EXPECT_EQ(main->width(), 558);
    const int wideHeight = scrollArea.widget()->height();
    EXPECT_GE(wideHeight, std::max(main->height(), 240));

    resizeTo(600);
    EXPECT_EQ(main->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(main->width(), 600);
    // At 600, below the 722 switch, the columns stack: the side panel takes the full width 22
    // below the wrapped text.
    EXPECT_EQ(side->geometry(), QRect(0, main->height() + 22, 600, 240));
    // The scrolled page grows to hold both, so the side panel can be scrolled to.
    EXPECT_EQ(scrollArea.widget()->height(), main->height() + 22 + 240);
    EXPECT_GT(scrollArea.verticalScrollBar()->maximum(), 0);

    resizeTo(900);
    EXPECT_EQ(side->geometry(), QRect(580, 0, 320, 240));
    // Widening again gives back the same page height, so no stacked height is left behind.
    EXPECT_EQ(scrollArea.widget()->height(), wideHeight);
}

} // namespace
} // namespace virodo
