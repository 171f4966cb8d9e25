/*
 * Exercises the shared ThemeStyle directly through QStyle calls and through real widgets to check
 * its scroll bars and menus. `barOption` builds a slider option from which the geometry test asks
 * the style for each sub-control rectangle. The painting test renders a bar and measures breadth
 * and alpha across single rows. The menu tests apply `themeMenu` and `themeScrollBars`, grab the
 * drawn menu and scan each action's row for danger-coloured lettering, aligned labels and
 * shortcuts, and the place of the check mark.
 */
#include "RuvaviRA/ui/controls/ThemeStyle.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "RuvaviRA/visual/Theme.h"
#include "ui/controls/DangerPixels.h"

namespace virodo {
namespace {

QStyleOptionSlider barOption(Qt::Orientation orientation, QSize size, int maximum, int pageStep, int value)
{
    QStyleOptionSlider option;
    option.orientation = orientation;
    option.rect = QRect(QPoint(), size);
    option.minimum = 0;
    option.maximum = maximum;
    option.pageStep = pageStep;
    // Position and value are set equal, so the thumb's place does not depend on which of the two
    // the style reads.
    option.sliderPosition = value;
    option.sliderValue = value;
    option.state = QStyle::State_Enabled;
    // The state flag is kept in step with the orientation, since styles can consult either.
    if (orientation == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return option;
}

TEST(ThemeStyleTest, AScrollBarIsAllGrooveWithAThumbAsLongAsTheVisibleShare)
{
    ThemeStyle& style = ThemeStyle::shared();
    const int extent = ThemeStyle::scrollBarExtent;
    struct Case {
        const char* name;
        Qt::Orientation orientation;
        int length, maximum, pageStep, value;
        QRect thumb; // along the bar: from, length
    };
    // The thumb length is the bar's length times pageStep / (maximum + pageStep), and its offset
    // is value / maximum of the length that remains. For example, 400 * 100 / 400 = 100, placed at
    // 150/300 of the remaining 300, which is 150. A maximum of 0 gives a full-length thumb, and
    // 400 * 100 / 100100 is under one pixel, so it is raised to the minimum length and placed at
    // the end.
    const Case cases[] = {
        {"half shown, at the top", Qt::Vertical, 400, 400, 400, 0, QRect(0, 0, extent, 200)},
        {"half shown, at the bottom", Qt::Vertical, 400, 400, 400, 400, QRect(0, 200, extent, 200)},
        {"a quarter shown, in the middle", Qt::Vertical, 400, 300, 100, 150, QRect(0, 150, extent, 100)},
        {"a sliver shown keeps the least length", Qt::Vertical, 400, 100000, 100, 100000,
         QRect(0, 400 - ThemeStyle::thumbMinimumLength, extent, ThemeStyle::thumbMinimumLength)},
        {"nothing to scroll", Qt::Vertical, 400, 0, 400, 0, QRect(0, 0, extent, 400)},
        {"horizontal", Qt::Horizontal, 300, 300, 300, 300, QRect(150, 0, 150, extent)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize size = c.orientation == Qt::Vertical ? QSize(extent, c.length) : QSize(c.length, extent);
        const auto option = barOption(c.orientation, size, c.maximum, c.pageStep, c.value);
        const auto rect = [&](QStyle::SubControl part) {
            return style.subControlRect(QStyle::CC_ScrollBar, &option, part, nullptr);
        };
        EXPECT_EQ(rect(QStyle::SC_ScrollBarSlider), c.thumb);
        // The groove is the whole bar, with no room carved out for arrow buttons.
        EXPECT_EQ(rect(QStyle::SC_ScrollBarGroove), option.rect);
        EXPECT_TRUE(rect(QStyle::SC_ScrollBarAddLine).isEmpty()) << "no arrow buttons";
        EXPECT_TRUE(rect(QStyle::SC_ScrollBarSubLine).isEmpty());
        // The pages on either side of the thumb fill the rest of the bar.
        EXPECT_EQ(rect(QStyle::SC_ScrollBarSubPage).united(c.thumb).united(rect(QStyle::SC_ScrollBarAddPage)),
                  option.rect);
    }
}

// The breadth of what is painted across the bar at `along`, and the strongest alpha there.
struct Across {
    // Counts only pixels with alpha above 8, so faint antialiasing fringes do not widen the
    // measured breadth.
    int breadth = 0;
    int alpha = 0;
};

// Scans the single row `along` the vertical bar, across its full width.
Across paintedAcross(const QImage& image, int along)
{
    Across result;
    for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(image.pixel(x, along));
        result.breadth += alpha > 8;
        result.alpha = std::max(result.alpha, alpha);
    }
    return result;
}

TEST(ThemeStyleTest, TheThumbIsThinOnAFaintTrackAndWidensUnderThePointer)
{
    const int extent = ThemeStyle::scrollBarExtent;
    const auto draw = [&](bool pointed) {
        // A 200-pixel bar showing 200 of 800 has a thumb of 200 * 200 / 800 = 50 pixels at the
        // top. That is why row 25 lies on the thumb and row 150 on the track alone.
        auto option = barOption(Qt::Vertical, QSize(extent, 200), 600, 200, 0);
        if (pointed)
            option.state |= QStyle::State_MouseOver;
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // With no widget, the style has to draw from the option's state alone, including
        // State_MouseOver.
        ThemeStyle::shared().drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, nullptr);
        return image;
    };
    const QImage resting = draw(false);
    const QImage pointed = draw(true);
    // The thumb covers the top quarter; the track alone lies below it.
    const int onThumb = 25;
    const int onTrack = 150;
    EXPECT_NEAR(paintedAcross(resting, onThumb).breadth, ThemeStyle::thumbAtRest, 1);
    EXPECT_NEAR(paintedAcross(pointed, onThumb).breadth, ThemeStyle::thumbUnderPointer, 1);
    // Under the pointer the thumb is more opaque as well as wider.
    EXPECT_GT(paintedAcross(pointed, onThumb).alpha, paintedAcross(resting, onThumb).alpha);
    for (const QImage* image : {&resting, &pointed}) {
        const Across track = paintedAcross(*image, onTrack);
        EXPECT_GT(track.alpha, 0) << "the track shows";
        EXPECT_LT(track.alpha, 40) << "translucent";
        // Column 0 stays empty at the thumb's row, whether or not the pointer is over it.
        EXPECT_EQ(qAlpha(image->pixel(0, onThumb)), 0) << "nothing on the near edge: thin, whatever the extent";
    }
}

TEST(ThemeStyleTest, ScrollAreasAndMenusTakeTheThemeThroughTheirHelpers)
{
    QScrollArea area;
    // Hover must be enabled on each bar, because without WA_Hover a widget gets no hover repaints
    // and the style never sees State_MouseOver.
    themeScrollBars(area);
    for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
        EXPECT_EQ(bar->style(), &ThemeStyle::shared());
        EXPECT_TRUE(bar->testAttribute(Qt::WA_Hover));
    }
    EXPECT_EQ(area.verticalScrollBar()->sizeHint().width(), ThemeStyle::scrollBarExtent);

    QMenu menu;
    themeMenu(menu);
    EXPECT_EQ(menu.style(), &ThemeStyle::shared());
    EXPECT_EQ(menu.font(), ThemeStyle::menuFont());
    EXPECT_EQ(menu.palette().color(QPalette::Window), Theme::canvas());
    EXPECT_EQ(menu.palette().color(QPalette::WindowText), Theme::text());
}

// Rows of a menu that hold lettering close to the danger colour.
QStringList reddishRows(QMenu& menu)
{
    menu.resize(menu.sizeHint());
    // The menu is grabbed at its size hint, so each actionGeometry row matches the picture.
    const QImage image = menu.grab().toImage();
    QStringList rows;
    for (QAction* action : menu.actions()) {
        // More than 10 danger-coloured pixels are needed, so stray antialiased pixels in other
        // rows do not count.
        if (testing::dangerPixels(image, menu.actionGeometry(action)) > 10)
            rows << action->text();
    }
    return rows;
}

TEST(ThemeStyleTest, OnlyADestructiveItemIsLetteredInTheDangerColour)
{
    QMenu menu;
    themeMenu(menu);
    menu.addAction(QStringLiteral("Show Details"));
    menu.addAction(QStringLiteral("Reinstall"));
    menu.addSeparator();
    QAction* uninstall = menu.addAction(QStringLiteral("Uninstall\u2026"));
    // An action is not destructive until it is marked, and the mark can be read back with
    // isDestructive.
    EXPECT_FALSE(isDestructive(*uninstall));
    markDestructive(*uninstall);
    EXPECT_TRUE(isDestructive(*uninstall));
    // The separator and the ordinary items must show no danger lettering.
    EXPECT_EQ(reddishRows(menu), QStringList{"Uninstall\u2026"});
}

// Where a menu row holds lettering or a mark: the columns that differ clearly from the menu's ground, and
// whether any pixel is darker than the ground (a box drawn by another style).
struct RowInk {
    int first = -1;
    int last = -1;
    bool darkerThanGround = false;
};

// Lightness is the sum of the three channels, from 0 to 765. A pixel more than 120 above the
// surface's sum counts as ink, and one more than 24 below sets darkerThanGround. first and last
// stay at -1 when no ink is found, and fromX lets a caller start past a leading mark.
RowInk inkIn(const QImage& image, const QRect& row, int fromX = 0)
{
    const QColor ground = Theme::surface();
    const auto lightness = [](const QColor& colour) { return colour.red() + colour.green() + colour.blue(); };
    RowInk ink;
    for (int x = std::max(row.left(), fromX); x <= row.right(); ++x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (lightness(pixel) < lightness(ground) - 24)
                ink.darkerThanGround = true;
            if (lightness(pixel) > lightness(ground) + 120) {
                if (ink.first < 0)
                    ink.first = x;
                ink.last = x;
            }
        }
    }
    return ink;
}

TEST(ThemeStyleTest, ACheckableItemStandsInLineWithTheOthersAndShowsItsMarkInTheirColours)
{
    // The View menu's shape: sections with shortcuts, a divider, then a checkable item with one.
    QMenu menu;
    themeMenu(menu);
    const QStringList sections = {"My Plugins", "Discover", "Updates", "Account"};
    int digit = 1;
    for (const QString& section : sections)
        menu.addAction(section)->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(digit++)));
    menu.addSeparator();
    QAction* fullScreen = menu.addAction(QStringLiteral("Full Screen"));
    fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreen->setCheckable(true);
    // The menu is sized once to its hint, so the row geometry is the same in both the checked and
    // unchecked passes.
    menu.resize(menu.sizeHint());

    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "checked" : "not checked");
        fullScreen->setChecked(checked);
        const QImage image = menu.grab().toImage();
        // The first row is the reference: its first ink column is where labels begin, and its last
        // is where shortcuts end.
        const RowInk reference = inkIn(image, menu.actionGeometry(menu.actions().front()));
        ASSERT_GE(reference.first, 0);
        for (QAction* action : menu.actions()) {
            if (action->isSeparator())
                continue;
            SCOPED_TRACE(action->text().toStdString());
            const QRect row = menu.actionGeometry(action);
            const RowInk ink = inkIn(image, row);
            // A pixel darker than the surface would mean a box around the mark drawn by another
            // style.
            EXPECT_FALSE(ink.darkerThanGround);
            EXPECT_NEAR(ink.last, reference.last, 1) << "shortcuts end at the same right edge";
            const bool marked = action == fullScreen && checked;
            // The label's first letter: past the mark when there is one.
            const RowInk label = inkIn(image, row, marked ? reference.first - 2 : row.left());
            EXPECT_NEAR(label.first, reference.first, 1) << "labels start in one column";
            if (marked) {
                EXPECT_LT(ink.first, reference.first - 8) << "the mark stands before the label";
            } else {
                EXPECT_EQ(ink.first, label.first) << "nothing before the label";
            }
        }
    }
}

} // namespace
} // namespace virodo
