#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

namespace virodo::testing {

// How many pixels of `area` in `image` are lettering in the danger colour or near it: clearly red, far from
// the blues and golds of the rest of the interface.
inline int dangerPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 150 && c.red() - c.blue() > 60 && c.red() - c.green() > 40;
        }
    }
    return count;
}

} // namespace virodo::testing
