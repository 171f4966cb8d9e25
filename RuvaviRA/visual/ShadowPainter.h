#pragma once

#include <functional>

#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "RuvaviRA/visual/Blur.h"

namespace virodo {

// Shadows and glows of shapes, blurred once and shared: every blurred shape is kept once per device size,
// corner radius, blur and colour in one cache bounded by bytes, safe to use from any thread. The shadow's
// opacity is applied as it is painted, so a shadow that fades in or out reuses one picture; a rounded
// rectangle larger than its corners and blur is painted from a small picture cut in nine, so cards of any
// width share it. Nothing is clipped here: the caller's painter must own the room that `reach` gives.
class ShadowPainter {
public:
    // The shadow of the rounded rectangle `box` with corners of `cornerRadius`, in the painter's coordinates.
    static void paint(QPainter& painter, const QRectF& box, qreal cornerRadius, const Shadow& shadow);

    // The shadow of `shape`. `key` names the shape: one key, one shape relative to its bounds.
    static void paint(QPainter& painter, const QPainterPath& shape, const QString& key, const Shadow& shadow);

    // The shadow of what `draw` paints (its coverage, whatever its colours) inside `bounds`, in the painter's
    // coordinates; `key` names the drawing as above. `draw` runs only when the picture is not kept yet, and the
    // drawing itself is left to the caller.
    static void paint(QPainter& painter, const QRectF& bounds, const QString& key, const Shadow& shadow,
                      const std::function<void(QPainter&)>& draw);

    // How far a shadow reaches beyond its shape in points, its offset included.
    static qreal reach(const Shadow& shadow);
};

} // namespace virodo
