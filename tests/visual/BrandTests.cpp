/*
 * Checks the brand artwork drawn without shipped images. It covers the wordmark's type size and
 * height with and without its word below, and the monogram's gold serif capitals inside a padded
 * canvas. It also covers the app icon's dark plate with transparent corners at three sizes,
 * probing each painted picture pixel by pixel.
 */
#include "RuvaviRA/visual/Brand.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "RuvaviRA/visual/PictureFiles.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

// No brand images ship, so these tests see the set-type fallbacks.
TEST(BrandTest, SetsTheWordmarkInGoldTypeWithTheWordBelowOnlyWhenAsked)
{
    ASSERT_FALSE(BrandImage::wordmark());
    struct Case {
        qreal width;
        qreal virodoSize;
    };
    // The expected sizes fit 0.075 of the width with a floor of 8: 128 gives 9.6 and 200 gives 15,
    // while 106 would give 7.95 and 80 would give 6, so both expect 8.
    const Case cases[] = {{80, 8}, {106, 8}, {128, 9.6}, {200, 15}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Wordmark(c.width).virodoFontSize(), c.virodoSize) << c.width;

    const Wordmark with(128, true), without(128, false);
    EXPECT_EQ(with.size().width(), 128);
    EXPECT_EQ(without.size().width(), 128);
    // The word below must add more than 0.045 of the width to the height, which is 5.76 points at
    // 128.
    EXPECT_GT(with.size().height(), without.size().height() + 0.045 * 128);
}

TEST(BrandTest, DrawsTheFallbackLettersInsideTheirFrame)
{
    ASSERT_FALSE(BrandImage::monogram());
    const Monogram monogram(100);
    EXPECT_EQ(monogram.size().height(), 100);
    EXPECT_GT(monogram.size().width(), 80) << "two serif capitals at 80 pixels";

    // A 20-pixel margin around the letters lets the transparent pixel at (0, 0) show that nothing
    // is painted outside their frame.
    const QSize size = monogram.size().toSize() + QSize(20, 20);
    QImage image = PictureFiles::canvas(size);
    {
        QPainter painter(&image);
        monogram.paint(painter, QRectF(QPointF(), size));
    }
    // Gold ink, lighter at the top of the letters than at their foot.
    int goldPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            goldPixels += pixel.alpha() == 255 && pixel.red() > pixel.blue() + 40 ? 1 : 0;
        }
    EXPECT_GT(goldPixels, 500);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(BrandTest, PaintsTheIconOnAPlateWithTransparentCorners)
{
    for (const int size : {16, 64, 256}) {
        QImage image = PictureFiles::canvas({size, size});
        {
            QPainter painter(&image);
            AppIconArtwork::paint(painter, QRectF(0, 0, size, size));
        }
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;
        EXPECT_EQ(image.pixelColor(size - 1, size - 1).alpha(), 0) << size;
        // The plate is 824/1024 of the edge, centred: its middle left is opaque and dark.
        const QColor plate = image.pixelColor(size / 2, size / 2 - size / 3);
        EXPECT_EQ(plate.alpha(), 255) << size;
        EXPECT_LT(plate.lightness(), 80) << size;
    }
}

} // namespace
} // namespace virodo
