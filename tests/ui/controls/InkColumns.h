#pragma once

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QRect>

namespace virodo::testing {

// The first column of `area` in `image` that holds lettering: a pixel far lighter or darker than the
// ground, which is taken where the area starts, in the middle of its first column (so an area begins on
// the ground, before any text); -1 when there is none. Frames and hairlines are not that far from it.
inline int firstInkColumn(const QImage& image, const QRect& area, bool fromTheRight = false)
{
    const QRect inside = area.intersected(image.rect());
    const auto lightness = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() + c.green() + c.blue();
    };
    const int start = fromTheRight ? inside.right() : inside.left();
    const int step = fromTheRight ? -1 : 1;
    const int ground = lightness(start, inside.center().y());
    for (int x = start; inside.left() <= x && x <= inside.right(); x += step)
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (std::abs(lightness(x, y) - ground) > 150)
                return x;
    return -1;
}

// The same from the area's other end: the last column with lettering.
inline int lastInkColumn(const QImage& image, const QRect& area) { return firstInkColumn(image, area, true); }

} // namespace virodo::testing
