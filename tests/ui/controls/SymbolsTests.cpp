/*
 * Checks the symbol set by painting each symbol into an offscreen image and reading its pixels.
 * The `painted` helper fills one symbol with a brush on a transparent canvas, and `coverage`
 * averages alpha over every pixel. The tests use these to check bounds, distinctness, tint
 * fidelity, centring in a wide rectangle, the holes in filled circles and the mapping of
 * gradients. Icons are checked at several sizes, with their disabled fade, and `SymbolView` is
 * checked in a flat colour and in a gradient.
 */
#include "RuvaviRA/ui/controls/Symbols.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "RuvaviRA/ui/controls/SymbolView.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

// The one opaque colour used as the brush throughout, so every strongly covered pixel can be
// compared channel by channel against it.
const QColor tint(0xE8, 0x7B, 0x69);

// The symbol filled into `rect` of a transparent canvas.
QImage painted(Symbol symbol, const QRectF& rect, const QBrush& brush, QSize canvas = {60, 60})
{
    // Painting goes into the premultiplied format. The result is converted to plain ARGB32 so that
    // qRed, qGreen and qBlue give unpremultiplied channels, and partly covered edge pixels then
    // compare against the tint rather than a darkened copy of it.
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Symbols::paint(painter, symbol, rect, brush);
    // Ending the painter finishes all drawing before the image is converted and returned.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Mean alpha over all pixels, from 0 to 1: a symbol fully covering a quarter of a 40x40 canvas
// gives about 0.25.
double coverage(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y)) / 255.0;
    return sum / (image.width() * image.height());
}

// For every symbol, its path must lie inside the design square and be large enough both ways. Its
// 40x40 render must cover between 5% and 80% of the canvas and differ from every symbol rendered
// before it.
TEST(SymbolsTest, EachIsItsOwnShapeWithinTheDesignSquare)
{
    std::vector<QImage> seen;
    for (Symbol symbol : Symbols::all) {
        SCOPED_TRACE(std::string(Symbols::name(symbol)));
        const QRectF bounds = Symbols::path(symbol).boundingRect();
        EXPECT_GE(bounds.left(), 0);
        EXPECT_GE(bounds.top(), 0);
        EXPECT_LE(bounds.right(), Symbols::designSize);
        EXPECT_LE(bounds.bottom(), Symbols::designSize);
        // Large enough to read at a small size.
        EXPECT_GT(std::max(bounds.width(), bounds.height()), 12);
        // A lower bound on the short side keeps a symbol from collapsing to a thin line.
        EXPECT_GT(std::min(bounds.width(), bounds.height()), 3);

        const QImage image = painted(symbol, QRectF(0, 0, 40, 40), tint, {40, 40});
        EXPECT_GT(coverage(image), 0.05);
        EXPECT_LT(coverage(image), 0.8);
        // Each render is compared with all earlier ones, so two entries drawing the same shape
        // fail.
        for (const QImage& other : seen)
            EXPECT_NE(image, other);
        seen.push_back(image);
    }
}

TEST(SymbolsTest, PaintsOnlyInTheTintAndOnlyInsideTheCentredSquare)
{
    for (Symbol symbol : Symbols::all) {
        SCOPED_TRACE(std::string(Symbols::name(symbol)));
        // A wide rectangle: the symbol takes the 20-pixel square in its middle, from x = 20 to 40.
        const QImage image = painted(symbol, QRectF(0, 20, 60, 20), tint);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0)
                    continue;
                // One pixel of slack is allowed on each side of the 20..40 square, because
                // antialiasing can spread partial alpha into the neighbouring row or column.
                ASSERT_TRUE(x >= 19 && x <= 40 && y >= 19 && y <= 40) << x << "," << y;
                // Only pixels above a quarter alpha are checked for colour: faint edge pixels,
                // once unpremultiplied, carry rounding error larger than the 6-unit tolerance.
                if (qAlpha(pixel) > 64) {
                    ASSERT_NEAR(qRed(pixel), tint.red(), 6);
                    ASSERT_NEAR(qGreen(pixel), tint.green(), 6);
                    ASSERT_NEAR(qBlue(pixel), tint.blue(), 6);
                }
            }
    }
}

TEST(SymbolsTest, FilledCirclesCarryTheirMarkAsAHole)
{
    // Each filled circle is drawn as a disc with its mark cut out. The centre, on the mark's stem,
    // must be fully transparent, and a point lower down on the disc must be fully opaque.
    for (Symbol symbol : {Symbol::infoCircle, Symbol::errorCircle}) {
        SCOPED_TRACE(std::string(Symbols::name(symbol)));
        const QImage image = painted(symbol, QRectF(0, 0, 40, 40), tint, {40, 40});
        EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);   // the mark's stem
        EXPECT_EQ(qAlpha(image.pixel(20, 35)), 255); // the disc below it
    }
}

TEST(SymbolsTest, AGradientIsLaidOutInTheCallersCoordinates)
{
    // The gradient runs from y = 10 to y = 50, exactly the symbol's rectangle. Only if it is
    // applied in the caller's coordinates does the rectangle's middle come out as an even red-blue
    // mix.
    QLinearGradient gradient(QPointF(0, 10), QPointF(0, 50));
    gradient.setColorAt(0, Qt::red);
    gradient.setColorAt(1, Qt::blue);
    const QImage image = painted(Symbol::ellipsis, QRectF(10, 10, 40, 40), gradient);
    // The dots sit halfway down: the colour there is the gradient's middle, not one of its ends.
    const QRgb middle = image.pixel(30, 30);
    EXPECT_EQ(qAlpha(middle), 255);
    // At y = 30, halfway along 10..50, red and blue each come out near 128, half of 255.
    EXPECT_NEAR(qRed(middle), 128, 12);
    EXPECT_NEAR(qBlue(middle), 128, 12);
}

TEST(SymbolsTest, IconsDrawAtAnySizeAndFadeWhenDisabled)
{
    const QIcon icon = Symbols::icon(Symbol::checkCircle, tint);
    for (int size : {12, 16, 48}) {
        SCOPED_TRACE(size);
        const QImage normal = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage disabled =
            icon.pixmap(QSize(size, size), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(normal.size(), QSize(size, size));
        // This point lands on the circle's rim near its top: (24, 5) at size 48 and (6, 2) at size
        // 12.
        const QPoint rim(size / 2, size / 10 + 1);
        EXPECT_GT(qAlpha(normal.pixel(rim)), 200);
        // The disabled pixmap should carry 40% of the normal alpha, within 3: a normal alpha of
        // 255 gives about 102.
        EXPECT_NEAR(qAlpha(disabled.pixel(rim)), qAlpha(normal.pixel(rim)) * 0.4, 3);
    }
}

TEST(SymbolViewTest, ShowsItsSymbolInAColourOrAGradientOverItsSquare)
{
    // Column 17, used below, is the middle of this 34-pixel square.
    SymbolView seal(Symbol::seal, 34, tint);
    EXPECT_EQ(seal.sizeHint(), QSize(34, 34));
    seal.resize(seal.sizeHint());
    const auto render = [&seal] {
        QImage image(seal.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        seal.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    // The seal's rim crosses the middle column near the top and the bottom.
    const auto topAndBottom = [](const QImage& image) {
        QRgb top = 0, bottom = 0;
        for (int y = 0; y < image.height() / 3; ++y)
            if (qAlpha(image.pixel(17, y)) > qAlpha(top))
                top = image.pixel(17, y);
        for (int y = image.height() - 1; y > 2 * image.height() / 3; --y)
            if (qAlpha(image.pixel(17, y)) > qAlpha(bottom))
                bottom = image.pixel(17, y);
        return std::pair{top, bottom};
    };
    const auto [top, bottom] = topAndBottom(render());
    // QColor(...).rgb() forces full alpha, so only the colour channels are compared.
    EXPECT_EQ(QColor(top).rgb(), tint.rgb());
    EXPECT_EQ(QColor(bottom).rgb(), tint.rgb());

    // The gold lettering gradient runs light to dark down the symbol's own square.
    seal.setGradient(Theme::goldText());
    const auto [lightTop, darkBottom] = topAndBottom(render());
    // The top rim must be at least 40 units bluer than the bottom one, which shows the gradient
    // spans the view's own square from top to bottom.
    EXPECT_GT(qBlue(lightTop), qBlue(darkBottom) + 40);
}

} // namespace
} // namespace virodo
