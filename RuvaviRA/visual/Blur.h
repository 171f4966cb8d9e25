#pragma once

#include <functional>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

namespace virodo {

// Soft shadows, glows and blurred strokes, drawn through an image layer with our own Gaussian blur so the
// result is the same on every machine and every paint device. A radius is a blur radius in points, twice
// the Gaussian's standard deviation, as designers' tools give it.
struct Shadow {
    QColor color;
    qreal radius = 0;
    QPointF offset;
};

struct Blur {
    // `image` (32-bit premultiplied) blurred with a Gaussian of standard deviation `sigma` pixels, all four
    // channels, edges treated as transparent.
    static QImage blurred(const QImage& image, qreal sigma);

    // Draws what `draw` paints, with `shadow` under it: the painted shape's coverage, blurred, in the
    // shadow's colour and moved by its offset. `bounds` holds everything `draw` paints, in the painter's
    // coordinates.
    static void paintWithShadow(QPainter& painter, const QRectF& bounds, const Shadow& shadow,
                                const std::function<void(QPainter&)>& draw);

    // Draws what `draw` paints blurred by `radius` points, colours and all.
    static void paintBlurred(QPainter& painter, const QRectF& bounds, qreal radius,
                             const std::function<void(QPainter&)>& draw);
};

} // namespace virodo
