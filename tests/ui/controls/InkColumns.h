#pragma once

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QRect>

namespace virodo::testing {

// The first column of `area` in `image` that holds lettering: a pixel far lighter or darker than the
// ground, which is taken where the area starts, in the middle of its first column (so an area begins on
// the ground, left of any text); -1 when there is none. Frames and hairlines are not that far from it.
inline int firstInkColumn(const QImage& image, const QRect& area)
{
    const QRect inside = area.intersected(image.rect());
    const auto lightness = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() + c.green() + c.blue();
    };
    const int ground = lightness(inside.left(), inside.center().y());
    for (int x = inside.left(); x <= inside.right(); ++x)
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (std::abs(lightness(x, y) - ground) > 150)
                return x;
    return -1;
}

} // namespace virodo::testing
