#include "RuvaviRA/visual/Blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <QPaintDevice>

namespace virodo {

namespace {

// Three box sizes whose successive blurs come close to a Gaussian of `sigma` (a box blur repeated three
// times is within a few percent of it), so the cost stays linear in the radius-free number of pixels.
std::array<int, 3> boxSizes(qreal sigma)
{
    const qreal ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal m = std::round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

// One pass of a box of `size` (odd) along lines of `count` values `stride` apart, outside values zero.
void boxPass(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch, int lines, int count,
             std::size_t lineStride, std::size_t stride, int size)
{
    const int half = size / 2;
    for (int line = 0; line < lines; ++line) {
        const std::size_t base = std::size_t(line) * lineStride;
        std::uint32_t sum = 0;
        for (int i = 0; i < std::min(half, count); ++i)
            sum += values[base + std::size_t(i) * stride];
        for (int i = 0; i < count; ++i) {
            if (i + half < count)
                sum += values[base + std::size_t(i + half) * stride];
            // Rounded to the nearest, so repeated passes neither darken nor brighten.
            scratch[std::size_t(i)] = (sum + std::uint32_t(size / 2)) / std::uint32_t(size);
            if (i - half >= 0)
                sum -= values[base + std::size_t(i - half) * stride];
        }
        for (int i = 0; i < count; ++i)
            values[base + std::size_t(i) * stride] = scratch[std::size_t(i)];
    }
}

void blurChannel(std::vector<std::uint32_t>& values, int width, int height, qreal sigma)
{
    std::vector<std::uint32_t> scratch(std::size_t(std::max(width, height)));
    for (const int size : boxSizes(sigma)) {
        if (size <= 1)
            continue;
        boxPass(values, scratch, height, width, std::size_t(width), 1, size);
        boxPass(values, scratch, width, height, 1, std::size_t(width), size);
    }
}

// Blurs the 8-bit channels at `shifts` of a 32-bit image in place.
QImage blurredChannels(QImage image, qreal sigma, std::initializer_list<int> shifts)
{
    if (sigma < 0.2 || image.isNull())
        return image;
    const int width = image.width(), height = image.height();
    std::vector<std::uint32_t> channel(std::size_t(width) * std::size_t(height));
    for (const int shift : shifts) {
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x)
                channel[std::size_t(y) * std::size_t(width) + std::size_t(x)] = (line[x] >> shift) & 0xFF;
        }
        blurChannel(channel, width, height, sigma);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const std::uint32_t value =
                    std::min<std::uint32_t>(channel[std::size_t(y) * std::size_t(width) + std::size_t(x)], 255);
                line[x] = (line[x] & ~(0xFFu << shift)) | (value << shift);
            }
        }
    }
    return image;
}

// The layer that `draw` paints into: the device pixels under `bounds`, grown by `margin` device pixels, with
// the painter's own transform so the layer lines up with the device pixel for pixel.
struct Layer {
    QImage image;
    QRect deviceRect;
    qreal scale = 1; // device pixels per point along the painter's axes
};

Layer paintLayer(QPainter& painter, const QRectF& bounds, qreal marginPoints,
                 const std::function<void(QPainter&)>& draw)
{
    const QTransform toDevice = painter.deviceTransform();
    Layer layer;
    layer.scale = std::sqrt(std::abs(toDevice.determinant()));
    const int margin = int(std::ceil(marginPoints * layer.scale));
    layer.deviceRect = toDevice.mapRect(bounds).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    layer.image = QImage(layer.deviceRect.size(), QImage::Format_ARGB32_Premultiplied);
    layer.image.fill(Qt::transparent);
    QPainter layerPainter(&layer.image);
    layerPainter.setRenderHints(painter.renderHints());
    layerPainter.setTransform(toDevice * QTransform::fromTranslate(-layer.deviceRect.x(), -layer.deviceRect.y()));
    draw(layerPainter);
    return layer;
}

// Draws a layer's image back at its device position, whatever the painter's transform.
void drawAtDevicePixels(QPainter& painter, QImage image, QPoint devicePosition)
{
    // Undo the world transform alone would leave the scale of the device pixel ratio and the offset at
    // which a child widget paints into its window, so cancel the whole device transform instead.
    image.setDevicePixelRatio(1);
    painter.save();
    painter.setWorldTransform(painter.deviceTransform().inverted() * painter.worldTransform());
    painter.drawImage(QPointF(devicePosition), image);
    painter.restore();
}

} // namespace

QImage Blur::blurred(const QImage& source, qreal sigma)
{
    return blurredChannels(source.convertToFormat(QImage::Format_ARGB32_Premultiplied), sigma, {0, 8, 16, 24});
}

void Blur::paintWithShadow(QPainter& painter, const QRectF& bounds, const Shadow& shadow,
                           const std::function<void(QPainter&)>& draw)
{
    const qreal reach = shadow.radius * 1.5 + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y()));
    const Layer layer = paintLayer(painter, bounds, reach, draw);
    const qreal sigma = shadow.radius / 2 * layer.scale;

    // The shadow is the layer's coverage in one colour: only the coverage needs blurring.
    QImage shadowImage = blurredChannels(layer.image, sigma, {24});
    const QColor colour = shadow.color.toRgb();
    for (int y = 0; y < shadowImage.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadowImage.scanLine(y));
        for (int x = 0; x < shadowImage.width(); ++x)
            line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), qAlpha(line[x])));
    }
    const QPointF deviceOffset =
        painter.deviceTransform().map(shadow.offset) - painter.deviceTransform().map(QPointF());

    painter.save();
    painter.setOpacity(painter.opacity() * colour.alphaF());
    drawAtDevicePixels(painter, shadowImage, layer.deviceRect.topLeft() + deviceOffset.toPoint());
    painter.restore();
    drawAtDevicePixels(painter, layer.image, layer.deviceRect.topLeft());
}

void Blur::paintBlurred(QPainter& painter, const QRectF& bounds, qreal radius,
                        const std::function<void(QPainter&)>& draw)
{
    const Layer layer = paintLayer(painter, bounds, radius * 1.5, draw);
    drawAtDevicePixels(painter, blurred(layer.image, radius / 2 * layer.scale), layer.deviceRect.topLeft());
}

} // namespace virodo
