#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

namespace virodo {

// The dark blue background behind every window and the disk-image picture: a mesh of blues, a blue and a
// gold glow, a vignette and a faint film grain. The glows keep their size whatever the rectangle; only
// their centres follow it.
struct Backdrop {
    static void paint(QPainter& painter, const QRectF& rect);
    // Starts painting, on another thread, the backdrop of a window of `size` points at `ratio` that is about
    // to be shown, so that its first frame finds the picture made or waits only for the rest of it. Nothing
    // happens where no kept picture would fit (a size that is not whole device pixels).
    static void prepare(QSizeF size, qreal ratio);
    // Makes, on the calling thread, what every backdrop needs whatever its size, so that the first one painted
    // does not wait for it.
    static void warmUp();
};

// The film grain inside the backdrop: one 128 × 128 grey tile of random bytes made once per process (so
// every backdrop shows the same pattern, and the next launch another one), repeated at 64 × 64 points.
struct Grain {
    // The process's tile, or nothing when it could not be made (the backdrop is then drawn without grain).
    static const std::optional<QImage>& tile();
    static void paint(QPainter& painter, const QRectF& rect);
};

// The translucent rounded panel surface: material, tint and sheen inside a continuous rounded outline,
// content clipped to it, and a 1-point border inside the outline, in `edge` or a white sheen gradient.
struct Glass {
    static QPainterPath shape(const QRectF& rect, qreal cornerRadius);
    // The fills behind the content.
    static void paintBackground(QPainter& painter, const QRectF& rect, qreal cornerRadius);
    // The border over the content.
    static void paintBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius,
                            const std::optional<QColor>& edge = std::nullopt);
    // All of it: background, `content` clipped to the outline, border.
    static void paint(QPainter& painter, const QRectF& rect, qreal cornerRadius, const std::optional<QColor>& edge,
                      const std::function<void(QPainter&)>& content = {});
};

} // namespace virodo
