#include "RuvaviRA/visual/Backdrop.h"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include "RuvaviRA/visual/Backdrop_p.h"
#include "RuvaviRA/visual/Blur.h"
#include "RuvaviRA/visual/PictureFiles.h"

namespace virodo {
namespace {

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QImage painted(QSize size, qreal scale, const std::function<void(QPainter&)>& paint)
{
    QImage image = PictureFiles::canvas(size, scale);
    QPainter painter(&image);
    paint(painter);
    return image;
}

// The grain is random by design; these tests fix it and put the process's tile back afterwards.
class BackdropTest : public ::testing::Test {
protected:
    void SetUp() override { m_tile = Grain::tile(); }
    void TearDown() override { detail::replaceGrainTile(m_tile); }

private:
    std::optional<QImage> m_tile;
};

TEST_F(BackdropTest, MakesOneGrainTileOfIndependentBytesPerProcess)
{
    const auto& tile = Grain::tile();
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->size(), QSize(128, 128));
    EXPECT_EQ(tile->format(), QImage::Format_Grayscale8);
    EXPECT_EQ(&Grain::tile(), &tile);
    std::set<int> values;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            values.insert(tile->pixelColor(x, y).red());
    EXPECT_GT(values.size(), 240u) << "16,384 uniform bytes take nearly every value";

    // Two backdrops in one process show the same grain.
    const auto draw = [](QPainter& painter) { Backdrop::paint(painter, QRectF(0, 0, 200, 150)); };
    EXPECT_EQ(painted({200, 150}, 1, draw), painted({200, 150}, 1, draw));
}

TEST_F(BackdropTest, DarkensWhatLiesBeyondTheVignetteAndKeepsTheLayersWithoutGrain)
{
    detail::replaceGrainTile(std::nullopt);
    const QImage image =
        painted({2000, 1400}, 1, [](QPainter& painter) { Backdrop::paint(painter, QRectF(0, 0, 2000, 1400)); });
    // The bottom-left corner: the mesh's #060C18, no glow reaches it, and it lies more than 1400 points
    // from the vignette's centre (1200, 490), so black at 0.35 covers it.
    EXPECT_TRUE(near(image.pixelColor(0, 1399), QColor(4, 8, 16), 2)) << image.pixelColor(0, 1399).name().toStdString();
    // The top-right corner: the brightest blue of the mesh, lit by the blue glow.
    const QColor topRight = image.pixelColor(1999, 0);
    EXPECT_GT(topRight.blue(), 100);
    EXPECT_GT(topRight.blue(), topRight.red() + 60);
    // The gold glow warms the top-left corner over the mesh's #0C1830.
    EXPECT_GT(image.pixelColor(0, 0).red(), 0x0C);
}

TEST_F(BackdropTest, RepeatsTheGrainEverySixtyFourPoints)
{
    QImage tile(128, 128, QImage::Format_Grayscale8);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            tile.setPixel(x, y, qRgb(0, 0, 0));
    tile.setPixelColor(0, 0, Qt::white);
    detail::replaceGrainTile(tile);
    const auto draw = [](QPainter& painter) { Grain::paint(painter, QRectF(0, 0, 200, 200)); };
    // At scale 2 a tile pixel is a device pixel: the white one recurs every 128 device pixels.
    const QImage image = painted({200, 200}, 2, draw);
    EXPECT_GT(image.pixelColor(128, 128).alpha(), 0);
    EXPECT_EQ(image.pixelColor(128, 128).red(), image.pixelColor(0, 0).red());
    EXPECT_GT(image.pixelColor(0, 0).red(), image.pixelColor(1, 0).red());
    // The grain is faint: white at 0.035.
    EXPECT_NEAR(image.pixelColor(0, 0).alphaF(), 0.035, 0.01);
}

TEST_F(BackdropTest, PaintsOncePerSizeAndCopiesTheSamePixelsAsTheLayers)
{
    // Where the painter moves whole device pixels, the kept picture is copied; the layers painted in place
    // must give the same pixels, at any scale and offset.
    struct Case {
        QSize canvas;
        qreal scale;
        QRectF rect;
        QPointF moved;
    };
    const Case cases[] = {
        {{320, 200}, 1, {0, 0, 320, 200}, {}},   {{320, 200}, 2, {0, 0, 320, 200}, {}},
        {{330, 210}, 1, {10, 10, 300, 180}, {}}, {{330, 210}, 2, {0, 0, 300, 180}, {10, 5}},
        {{330, 210}, 1.5, {2, 2, 300, 180}, {}},
    };
    for (const auto& c : cases) {
        const int before = detail::backdropPicturesMade();
        const auto kept = [&](QPainter& painter) {
            painter.translate(c.moved);
            Backdrop::paint(painter, c.rect);
        };
        const QImage first = painted(c.canvas, c.scale, kept);
        EXPECT_EQ(detail::backdropPicturesMade(), before + 1) << c.scale;
        EXPECT_EQ(painted(c.canvas, c.scale, kept), first) << c.scale;
        EXPECT_EQ(detail::backdropPicturesMade(), before + 1) << "the second paint copies the first";
        EXPECT_EQ(painted(c.canvas, c.scale,
                          [&](QPainter& painter) {
                              painter.translate(c.moved);
                              detail::paintBackdropLayers(painter, c.rect);
                          }),
                  first)
            << c.scale;
    }

    // Half a pixel off, or seen through an opacity, nothing kept fits: the layers are painted in place.
    const std::function<void(QPainter&)> unfit[] = {
        [](QPainter& painter) { painter.translate(0.5, 0); },
        [](QPainter& painter) { painter.setOpacity(0.5); },
        [](QPainter& painter) { painter.setCompositionMode(QPainter::CompositionMode_Plus); },
    };
    for (const auto& setUp : unfit) {
        const int before = detail::backdropPicturesMade();
        const auto through = [&](const std::function<void(QPainter&, const QRectF&)>& paint) {
            return painted({100, 100}, 1, [&](QPainter& painter) {
                setUp(painter);
                paint(painter, QRectF(0, 0, 80, 80));
            });
        };
        EXPECT_EQ(through(&Backdrop::paint), through(&detail::paintBackdropLayers));
        EXPECT_EQ(detail::backdropPicturesMade(), before);
    }
}

TEST_F(BackdropTest, PreparesAWindowsPictureElsewhereForItsFirstPaint)
{
    // Prepared on another thread, the picture is the one the window's first paint copies; a size that is not
    // whole device pixels has no kept picture, so nothing is prepared for it.
    struct Case {
        QSize canvas;
        qreal scale;
        int prepared;
    };
    const Case cases[] = {{{300, 200}, 1, 1}, {{300, 200}, 2, 1}, {{301, 201}, 1.5, 0}};
    for (const auto& c : cases) {
        const int before = detail::backdropPicturesMade();
        Backdrop::prepare(c.canvas, c.scale);
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(detail::backdropPicturesMade(), before + c.prepared) << c.scale;
        const QImage first = painted(c.canvas, c.scale, [&](QPainter& painter) {
            Backdrop::paint(painter, QRectF(QPointF(0, 0), c.canvas));
        });
        EXPECT_EQ(detail::backdropPicturesMade(), before + c.prepared) << "the paint found the prepared picture";
        EXPECT_EQ(painted(c.canvas, c.scale,
                          [&](QPainter& painter) {
                              detail::paintBackdropLayers(painter, QRectF(QPointF(0, 0), c.canvas));
                          }),
                  first)
            << c.scale;
    }
}

TEST_F(BackdropTest, DrawsGlassInsideItsRoundedOutlineWithTheBorderInside)
{
    const QRectF rect(0, 0, 200, 100);
    const auto content = [](QPainter& painter) { painter.fillRect(QRectF(0, 0, 200, 100), Qt::green); };
    const QImage edged =
        painted({200, 100}, 1, [&](QPainter& painter) { Glass::paint(painter, rect, 12, QColor(Qt::red), content); });
    // Content in the corners is cut off; the border lies on the outermost row, in the edge colour only.
    EXPECT_EQ(edged.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(edged.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(edged.pixelColor(100, 0), QColor(Qt::red));
    EXPECT_EQ(edged.pixelColor(199, 50), QColor(Qt::red));
    EXPECT_EQ(edged.pixelColor(100, 1), QColor(Qt::green));

    QImage sheen = painted({200, 100}, 1, [&](QPainter& painter) { Glass::paint(painter, rect, 12, std::nullopt); });
    // Without an edge: white, bright at the upper left and faint across the middle.
    const QColor upperLeft = sheen.pixelColor(20, 0), middle = sheen.pixelColor(199, 50);
    EXPECT_GT(upperLeft.alpha(), middle.alpha());
    EXPECT_EQ(sheen.pixelColor(0, 0).alpha(), 0);
}

TEST(BlurTest, SpreadsWithoutLosingOrMovingAnything)
{
    QImage dot(41, 41, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    dot.setPixelColor(20, 20, Qt::white);
    const QImage blurred = Blur::blurred(dot, 3);
    EXPECT_EQ(blurred, Blur::blurred(dot, 3));
    int total = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            total += blurred.pixelColor(x, y).alpha();
    EXPECT_NEAR(total, 255, 60);
    EXPECT_GT(blurred.pixelColor(20, 20).alpha(), blurred.pixelColor(23, 20).alpha());
    EXPECT_EQ(blurred.pixelColor(17, 20).alpha(), blurred.pixelColor(23, 20).alpha());
    EXPECT_EQ(blurred.pixelColor(20, 17).alpha(), blurred.pixelColor(20, 23).alpha());
    EXPECT_EQ(blurred.pixelColor(0, 0).alpha(), 0);
}

TEST(BlurTest, PlacesTheShadowByItsOffsetInPointsAtAnyScale)
{
    for (const qreal scale : {1.0, 2.0}) {
        const QImage image = painted({60, 60}, scale, [](QPainter& painter) {
            Blur::paintWithShadow(painter, QRectF(10, 10, 20, 20), {QColor(Qt::red), 0, QPointF(5, 5)},
                                  [](QPainter& layer) { layer.fillRect(QRectF(10, 10, 20, 20), Qt::blue); });
        });
        const auto at = [&](qreal x, qreal y) { return image.pixelColor(int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(20, 20), QColor(Qt::blue)) << scale;
        EXPECT_EQ(at(33, 33), QColor(Qt::red)) << scale;
        EXPECT_EQ(at(36, 36).alpha(), 0) << scale;
        EXPECT_EQ(at(12, 33).alpha(), 0) << scale;
    }
}

} // namespace
} // namespace virodo
