/*
 * Tests ShadowPainter's shared cache of blurred shapes and the pictures it paints. Every test
 * works on the one process-wide cache in detail, which it resets to a chosen byte limit before
 * counting. It then reads the misses, hits, entries and bytes that detail::shadowCacheCounts
 * reports before and after each paint. Output is checked against the general Blur at two scales,
 * for shapes kept under a string key and their placement, and for identical results when many
 * threads fill the cache at once.
 */
#include "RuvaviRA/visual/ShadowPainter.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "RuvaviRA/visual/PictureFiles.h"
#include "RuvaviRA/visual/ShadowPainter_p.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

// Paints onto a fresh canvas from PictureFiles at the given device scale with antialiasing on, so
// every test renders the same way. The callback does all the drawing.
QImage painted(QSize size, qreal scale, const std::function<void(QPainter&)>& paint)
{
    QImage image = PictureFiles::canvas(size, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return image;
}

// Returns the largest absolute difference in any one channel over all pixels, and expects both
// images to be the same size. For example, (10,20,30,255) against (12,20,27,255) gives 3.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Reference shadow colour, black at 28% opacity, shared by most steps and tests below.
const QColor black = QColor::fromRgbF(0, 0, 0, 0.28f);

TEST(ShadowPainterTest, KeepsEachBlurredShapeOncePerSizeCornerBlurAndColour)
{
    // made means exactly one miss, reused exactly one hit, and nothing means the cache is not
    // touched at all.
    enum class Expect { made, reused, nothing };
    struct Step {
        const char* name;
        QRectF box;
        qreal cornerRadius;
        Shadow shadow;
        qreal scale;
        Expect expect;
    };
    // Steps run in order against one cache, so each expectation depends on the earlier ones. A new
    // size, position, offset or the same black at lower opacity reuses a picture. A new colour,
    // blur, corner radius or scale makes a new one, and a transparent shadow paints nothing.
    const std::vector<Step> steps{
        {"a card", {0, 0, 300, 200}, 12, {black, 14, {0, 6}}, 1, Expect::made},
        {"the same card elsewhere, half faded",
         {50, 40, 300, 200},
         12,
         {withOpacity(Qt::black, 0.14), 14, {0, 6}},
         1,
         Expect::reused},
        {"a wider and taller card", {0, 0, 420, 260}, 12, {black, 14, {0, 6}}, 1, Expect::reused},
        {"another offset", {0, 0, 300, 200}, 12, {black, 14, {0, 12}}, 1, Expect::reused},
        {"another colour", {0, 0, 300, 200}, 12, {withOpacity(Theme::gold(), 0.28), 14, {0, 6}}, 1, Expect::made},
        {"another blur", {0, 0, 300, 200}, 12, {black, 24, {0, 6}}, 1, Expect::made},
        {"another corner", {0, 0, 300, 200}, 7, {black, 14, {0, 6}}, 1, Expect::made},
        {"twice the pixels", {0, 0, 300, 200}, 12, {black, 14, {0, 6}}, 2, Expect::made},
        // Too low to cut across: a picture for each height, one for any width.
        {"a button", {0, 0, 80, 28}, 7, {black, 10, {0, 2}}, 1, Expect::made},
        {"a wider button", {10, 10, 120, 28}, 7, {black, 10, {0, 2}}, 1, Expect::reused},
        {"a taller button", {0, 0, 80, 38}, 7, {black, 10, {0, 2}}, 1, Expect::made},
        {"a clear shadow", {0, 0, 300, 200}, 12, {Qt::transparent, 14, {0, 6}}, 1, Expect::nothing},
    };
    // Starting empty at the default limit keeps eviction from turning an expected hit into a miss.
    detail::resetShadowCache(detail::defaultShadowCacheLimit());
    for (const Step& step : steps) {
        const auto before = detail::shadowCacheCounts();
        painted({500, 400}, step.scale,
                [&](QPainter& painter) { ShadowPainter::paint(painter, step.box, step.cornerRadius, step.shadow); });
        const auto after = detail::shadowCacheCounts();
        EXPECT_EQ(after.misses - before.misses, step.expect == Expect::made ? 1 : 0) << step.name;
        EXPECT_EQ(after.hits - before.hits, step.expect == Expect::reused ? 1 : 0) << step.name;
        // Each miss stays stored and nothing is evicted, so entries track misses; the transparent
        // step adds to neither.
        EXPECT_EQ(after.entries, after.misses) << step.name;
    }
}

TEST(ShadowPainterTest, PaintsWhatOneBlurOfTheWholeShapeWouldAtAnyScale)
{
    // The shape drawn over its shadow, once through the general blur of whatever is drawn and once through
    // the shared pictures (cut in nine for the wide box, whole for the low one).
    const Shadow shadow{Qt::black, 14, QPointF(0, 6)};
    // Both scales and both boxes are compared: one box wide enough to be cut in nine, and one only
    // 24 high, drawn whole.
    for (const qreal scale : {1.0, 2.0}) {
        for (const QRectF box : {QRectF(40, 40, 160, 90), QRectF(40, 40, 160, 24)}) {
            const auto shape = [&](QPainter& painter) { painter.fillPath(continuousRoundedRect(box, 10), Qt::white); };
            const QImage expected = painted({260, 180}, scale, [&](QPainter& painter) {
                Blur::paintWithShadow(painter, box, shadow, shape);
            });
            const QImage actual = painted({260, 180}, scale, [&](QPainter& painter) {
                ShadowPainter::paint(painter, box, 10, shadow);
                shape(painter);
            });
            // Allows up to 3 of 255 per channel between the cached route and blurring the whole
            // shape.
            EXPECT_LE(largestDifference(expected, actual), 3) << scale << " " << box.height();
        }
    }
}

TEST(ShadowPainterTest, StaysWithinItsBoundAndKeepsTheLatest)
{
    // 512 KiB is small enough that forty 300 by 200 shadows with blur 24 cannot all be kept.
    constexpr qint64 limit = 512 * 1024;
    detail::resetShadowCache(limit);
    const auto paintIn = [](const QColor& colour) {
        painted({400, 300}, 1, [&](QPainter& painter) {
            ShadowPainter::paint(painter, QRectF(20, 20, 300, 200), 12, {colour, 24, {0, 12}});
        });
    };
    constexpr int colours = 40;
    // Hues 0, 9, … 351 are all different, so each paint should miss.
    for (int hue = 0; hue < colours; ++hue)
        paintIn(QColor::fromHsv(hue * 9, 200, 200));
    const auto counts = detail::shadowCacheCounts();
    EXPECT_EQ(counts.misses, colours);
    EXPECT_LE(counts.bytes, limit);
    EXPECT_GT(counts.entries, 0);
    // Some entries were evicted to stay under the limit, but not all of them.
    EXPECT_LT(counts.entries, colours);
    // Repainting the last colour hits, which shows the newest entry survived eviction.
    paintIn(QColor::fromHsv((colours - 1) * 9, 200, 200));
    EXPECT_EQ(detail::shadowCacheCounts().hits, 1);
    // Puts the default limit back for the tests that follow.
    detail::resetShadowCache(detail::defaultShadowCacheLimit());
}

TEST(ShadowPainterTest, AShapeIsKeptUnderItsKeyAndItsShadowFallsWhereItIs)
{
    detail::resetShadowCache(detail::defaultShadowCacheLimit());
    QPainterPath bar;
    bar.addRect(0, 0, 40, 6);
    const Shadow shadow{Qt::black, 6, QPointF()};
    // The same key at two positions should make one picture and then reuse it, placed wherever the
    // bar now is.
    for (const QPointF at : {QPointF(20, 20), QPointF(60, 50)}) {
        const QImage image = painted({140, 90}, 1, [&](QPainter& painter) {
            ShadowPainter::paint(painter, bar.translated(at), QStringLiteral("bar"), shadow);
        });
        // Reads alpha relative to the bar's top-left corner. The bar covers 0 to 40 across and 0
        // to 6 down.
        const auto alpha = [&](qreal x, qreal y) { return qAlpha(image.pixel(int(at.x() + x), int(at.y() + y))); };
        EXPECT_GT(alpha(20, 3), 150);
        EXPECT_GT(alpha(20, -3), 20);
        // The pixel rows at -3 and 8 have centres 2.5 above the top edge and 2.5 below the bottom
        // one. With no offset, their alpha matches only if the shadow is centred on the bar.
        EXPECT_EQ(alpha(20, -3), alpha(20, 8)) << "centred on the shape";
        // 14 above the bar lies outside what a blur of 6 reaches.
        EXPECT_EQ(alpha(20, -14), 0);
    }
    EXPECT_EQ(detail::shadowCacheCounts().misses, 1);
    EXPECT_EQ(detail::shadowCacheCounts().hits, 1);

    // A drawing casts the shadow of where it paints, in the shadow's colour, not its own.
    const QImage drawn = painted({140, 90}, 1, [&](QPainter& painter) {
        // The callback fills the bar in gold while the shadow is blue. Pixel (40, 28) is 2 below
        // the bar, where only shadow shows, so no red and strong blue mean the shadow colour was
        // used.
        ShadowPainter::paint(painter, QRectF(20, 20, 40, 6), QStringLiteral("gold bar"),
                             {withOpacity(Qt::blue, 0.8), 6, QPointF()},
                             [](QPainter& shape) { shape.fillRect(QRectF(20, 20, 40, 6), Theme::gold()); });
    });
    const QColor below = drawn.pixelColor(40, 28);
    EXPECT_GT(below.alpha(), 15);
    EXPECT_EQ(below.red(), 0);
    EXPECT_GT(below.blue(), 200);
}

TEST(ShadowPainterTest, PaintsTheSameFromManyThreadsAtOnce)
{
    detail::resetShadowCache(detail::defaultShadowCacheLimit());
    // Widths 120 to 122 give three different cache keys.
    const auto paintOne = [](int which) {
        return painted({200, 150}, 1, [&](QPainter& painter) {
            ShadowPainter::paint(painter, QRectF(30, 30, 120 + which % 3, 80), 12, {black, 14, {0, 6}});
        });
    };
    std::vector<QImage> alone;
    alone.reserve(3);
    // Reference images, painted one at a time.
    for (int which = 0; which < 3; ++which)
        alone.push_back(paintOne(which));
    // Emptying the cache again makes the threads create the three entries while racing, instead of
    // reading ones already made.
    detail::resetShadowCache(detail::defaultShadowCacheLimit());
    std::vector<QImage> together(12);
    std::vector<std::thread> threads;
    threads.reserve(together.size());
    for (int which = 0; which < int(together.size()); ++which)
        threads.emplace_back([&, which] { together[std::size_t(which)] = paintOne(which); });
    for (auto& thread : threads)
        thread.join();
    for (int which = 0; which < int(together.size()); ++which)
        EXPECT_EQ(together[std::size_t(which)], alone[std::size_t(which % 3)]) << which;
}

} // namespace
} // namespace virodo
