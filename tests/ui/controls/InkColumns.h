#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QColor>
#include <QImage>
#include <QRect>

namespace virodo::testing {

inline int lightness(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    return c.red() + c.green() + c.blue();
}

// Lettering stands far lighter or darker than its ground; frames and hairlines are not that far from it.
inline bool isInk(int lightness, int ground) { return std::abs(lightness - ground) > 150; }

// The first column of `area` in `image` that holds lettering, against the ground taken where the area starts,
// in the middle of its first column (so an area begins on the ground, before any text); -1 when there is none.
inline int firstInkColumn(const QImage& image, const QRect& area, bool fromTheRight = false)
{
    const QRect inside = area.intersected(image.rect());
    const int start = fromTheRight ? inside.right() : inside.left();
    const int step = fromTheRight ? -1 : 1;
    const int ground = lightness(image, start, inside.center().y());
    for (int x = start; inside.left() <= x && x <= inside.right(); x += step)
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (isInk(lightness(image, x, y), ground))
                return x;
    return -1;
}

// The same from the area's other end: the last column with lettering.
inline int lastInkColumn(const QImage& image, const QRect& area) { return firstInkColumn(image, area, true); }

// The first row of `area` in `image` that holds lettering, against the ground most of the area shows
// (lettering is sparse), so that an area may start inside a cut text; -1 when there is none.
inline int firstInkRow(const QImage& image, const QRect& area)
{
    const QRect inside = area.intersected(image.rect());
    std::vector<int> shades;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            shades.push_back(lightness(image, x, y));
    if (shades.empty())
        return -1;
    const auto middle = shades.begin() + static_cast<std::ptrdiff_t>(shades.size() / 2);
    std::nth_element(shades.begin(), middle, shades.end());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (isInk(lightness(image, x, y), *middle))
                return y;
    return -1;
}

} // namespace virodo::testing
