#include "RuvaviRA/visual/ShadowPainter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <QImage>

#include "RuvaviRA/visual/PictureCache.h"
#include "RuvaviRA/visual/ShadowPainter_p.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

// Enough for a window of cards at twice the pixels, and a few hundred pictures more.
constexpr qint64 defaultLimit = qint64(24) * 1024 * 1024;

PictureCache& shapeCache()
{
    static PictureCache cache(defaultLimit);
    return cache;
}

// A shape drawn by `fill` in a clear picture `margin` pixels larger than `size` on every side, turned to
// `colour` (opaque) and blurred: its opacity is the painter's business.
QImage blurredShape(QSize size, int margin, qreal sigma, QRgb colour, const std::function<void(QPainter&)>& fill)
{
    QImage image(size.grownBy(QMargins(margin, margin, margin, margin)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(colour));
        painter.save();
        painter.translate(margin, margin);
        fill(painter);
        painter.restore();
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), QColor::fromRgb(colour));
    }
    return Blur::blurred(image, sigma);
}

// The painter's device pixels, whatever its transform: the world transform alone would leave the device
// pixel ratio and the offset of a child widget in its window.
class DevicePixels {
public:
    explicit DevicePixels(QPainter& painter) : m_painter(painter)
    {
        painter.save();
        painter.setWorldTransform(painter.deviceTransform().inverted() * painter.worldTransform());
        // A stretched middle slice is one pixel repeated, never blended with its neighbours.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    ~DevicePixels() { m_painter.restore(); }
    DevicePixels(const DevicePixels&) = delete;
    DevicePixels& operator=(const DevicePixels&) = delete;

private:
    QPainter& m_painter;
};

struct Blurring {
    qreal scale;   // device pixels per point
    qreal sigma;   // device pixels
    int margin;    // device pixels the blur spreads beyond the shape
    QPoint offset; // device pixels
};

Blurring blurring(const QPainter& painter, const Shadow& shadow)
{
    const QTransform toDevice = painter.deviceTransform();
    Blurring result{};
    result.scale = std::sqrt(std::abs(toDevice.determinant()));
    result.sigma = shadow.radius / 2 * result.scale;
    result.margin = result.sigma < 0.2 ? 0 : static_cast<int>(std::ceil(3 * result.sigma));
    result.offset = (toDevice.map(shadow.offset) - toDevice.map(QPointF())).toPoint();
    return result;
}

// One axis of a picture laid onto the device: a span of the picture and the span it covers.
struct Slice {
    int from = 0, length = 0, to = 0, toLength = 0;
};

// A box `length` long on one axis, its picture `margin` longer at either end, its corners `corner` long: the
// whole picture when the template is the box's own size, else its ends as they are and the one pixel between
// them stretched.
std::array<Slice, 3> slices(int length, int templateLength, int margin, int corner)
{
    const int whole = length + 2 * margin;
    if (templateLength == length)
        return {Slice{0, whole, 0, whole}, Slice{}, Slice{}};
    const int end = 2 * margin + corner;
    return {Slice{0, end, 0, end}, Slice{end, 1, end, whole - 2 * end}, Slice{end + 1, end, whole - end, end}};
}

QString colourKey(const QColor& colour) { return QString::number(colour.rgb() | 0xFF000000u, 16); }

} // namespace

qreal ShadowPainter::reach(const Shadow& shadow)
{
    return 1.5 * shadow.radius + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y()));
}

void ShadowPainter::paint(QPainter& painter, const QRectF& box, qreal cornerRadius, const Shadow& shadow)
{
    if (shadow.color.alpha() == 0 || box.isEmpty())
        return;
    const Blurring blur = blurring(painter, shadow);
    const QRect device = painter.deviceTransform().mapRect(box).toRect();
    if (device.isEmpty())
        return;
    const qreal corner = std::min(cornerRadius * blur.scale, std::min(device.width(), device.height()) / 2.0);
    // A template just long enough for its straight edges to be straight: the blur of a longer box is the same
    // along the middle of each side.
    const int cornerLength = static_cast<int>(std::ceil(corner));
    const int shortest = 2 * (blur.margin + cornerLength) + 1;
    const QSize templateSize(std::min(device.width(), shortest), std::min(device.height(), shortest));
    const QString key = QStringLiteral("box %1x%2 r%3 s%4 %5")
                            .arg(templateSize.width())
                            .arg(templateSize.height())
                            .arg(corner, 0, 'f', 2)
                            .arg(blur.sigma, 0, 'f', 2)
                            .arg(colourKey(shadow.color));
    const QImage image = shapeCache().picture(key, [&] {
        return blurredShape(templateSize, blur.margin, blur.sigma, shadow.color.rgb(), [&](QPainter& shape) {
            shape.drawPath(continuousRoundedRect(QRectF(QPointF(), QSizeF(templateSize)), corner));
        });
    });

    const auto columns = slices(device.width(), templateSize.width(), blur.margin, cornerLength);
    const auto rows = slices(device.height(), templateSize.height(), blur.margin, cornerLength);
    const QPoint origin = device.topLeft() - QPoint(blur.margin, blur.margin) + blur.offset;
    const DevicePixels pixels(painter);
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    for (const Slice& row : rows) {
        for (const Slice& column : columns) {
            if (row.toLength > 0 && column.toLength > 0)
                painter.drawImage(QRect(origin.x() + column.to, origin.y() + row.to, column.toLength, row.toLength),
                                  image, QRect(column.from, row.from, column.length, row.length));
        }
    }
}

void ShadowPainter::paint(QPainter& painter, const QPainterPath& shape, const QString& key, const Shadow& shadow)
{
    paint(painter, shape.boundingRect(), key, shadow, [&](QPainter& fill) { fill.drawPath(shape); });
}

void ShadowPainter::paint(QPainter& painter, const QRectF& bounds, const QString& key, const Shadow& shadow,
                          const std::function<void(QPainter&)>& draw)
{
    if (shadow.color.alpha() == 0 || bounds.isEmpty())
        return;
    const Blurring blur = blurring(painter, shadow);
    const QTransform toDevice = painter.deviceTransform();
    const QRectF onDevice = toDevice.mapRect(bounds);
    const QPoint topLeft(static_cast<int>(std::floor(onDevice.left())), static_cast<int>(std::floor(onDevice.top())));
    const QSize size(static_cast<int>(std::ceil(onDevice.right())) - topLeft.x(),
                     static_cast<int>(std::ceil(onDevice.bottom())) - topLeft.y());
    const QString fullKey = QStringLiteral("shape %1 %2x%3 x%4 s%5 %6")
                                .arg(key)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(blur.scale, 0, 'f', 3)
                                .arg(blur.sigma, 0, 'f', 2)
                                .arg(colourKey(shadow.color));
    const QImage image = shapeCache().picture(fullKey, [&] {
        return blurredShape(size, blur.margin, blur.sigma, shadow.color.rgb(), [&](QPainter& shape) {
            // The caller's coordinates on the picture's pixels.
            shape.setTransform(toDevice * QTransform::fromTranslate(-topLeft.x(), -topLeft.y()), true);
            draw(shape);
        });
    });
    const DevicePixels pixels(painter);
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    painter.drawImage(topLeft - QPoint(blur.margin, blur.margin) + blur.offset, image);
}

namespace detail {

ShadowCacheCounts shadowCacheCounts() { return shapeCache().counts(); }

void resetShadowCache(qint64 limitBytes) { shapeCache().reset(limitBytes); }

qint64 defaultShadowCacheLimit() { return defaultLimit; }

} // namespace detail

} // namespace virodo
