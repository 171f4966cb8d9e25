#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>

#include "VirodoCore/Catalog.h"

namespace virodo {

// The cover of a product drawn from its data alone, so every product has a picture at once, offline too:
// a dark gradient, a glow in the product's accent colour and eleven sine lines whose phase comes from the
// identifier. The same identifier, accent and size always give the same picture; it carries no text.
struct GeneratedCover {
    // h = (h × 31 + scalar) mod 10000 over the identifier's Unicode scalars, from 0.
    static int identifierHash(std::string_view identifier);
    // The hash as a fraction of a full turn, in radians: [0, 2π).
    static double phase(std::string_view identifier);
    // The accent colour the text names, else the theme's gold.
    static QColor tint(const std::optional<std::string>& accentColor);

    static void paint(QPainter& painter, const QRectF& rect, const Product& product);
    // The cover painted at `pixels` device pixels, `ratio` of them to a point, and kept: a card paints it
    // again on every hover and every step of a job's progress, and its eleven smooth lines cost far more
    // than a copy.
    static QImage picture(QSize pixels, qreal ratio, const Product& product);
};

} // namespace virodo
