#include <gtest/gtest.h>

#include <QWidget>

#include "RuvaviRA/visual/Blur.h"

namespace virodo {
namespace {

// Paints a red square through a blur layer, with or without a shadow, as cards and banners do.
class BlurredSquare : public QWidget {
public:
    BlurredSquare(bool withShadow, QWidget* parent) : QWidget(parent), m_withShadow(withShadow) { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto square = [](QPainter& p) { p.fillRect(QRectF(10, 10, 20, 20), Qt::red); };
        if (m_withShadow)
            Blur::paintWithShadow(painter, QRectF(10, 10, 20, 20), {QColor(Qt::blue), 4, QPointF(0, 4)}, square);
        else
            Blur::paintBlurred(painter, QRectF(10, 10, 20, 20), 2, square);
    }

private:
    bool m_withShadow;
};

// A child widget paints at an offset inside its window; the layer must land under the child, not at the
// window's origin or twice as far.
TEST(BlurInWidgetTest, LandsUnderTheChildThatPaintsIt)
{
    for (const bool withShadow : {false, true}) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "shadow " << withShadow << ", ratio " << ratio);
            QWidget window;
            window.resize(200, 200);
            window.setAttribute(Qt::WA_NoSystemBackground);
            auto* child = new BlurredSquare(withShadow, &window);
            child->setGeometry(60, 70, 40, 40);
            QImage image(QSize(200, 200) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            window.render(&image);
            const QColor centre = image.pixelColor(QPointF(80 * ratio, 90 * ratio).toPoint());
            EXPECT_GT(centre.red(), 200);
            EXPECT_EQ(image.pixelColor(QPointF(20 * ratio, 20 * ratio).toPoint()).alpha(), 0);
            EXPECT_EQ(image.pixelColor(QPointF(150 * ratio, 170 * ratio).toPoint()).alpha(), 0);
        }
    }
}

} // namespace
} // namespace virodo
