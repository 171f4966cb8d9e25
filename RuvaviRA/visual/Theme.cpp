/*
 * Supplies the interface's fixed palette (colours, two gold gradients and fonts, each built once
 * in a function-local static) plus free helpers that make colours from numbers or text and trace
 * rounded rectangles. colorFromHex is shared by the palette, the gradients and colorFromHexString.
 * ThemeGradient keeps its ends in unit coordinates, and over() maps them onto a real rectangle
 * only at paint time. Nothing here holds state that changes, so calls may come in any order.
 */
#include "RuvaviRA/visual/Theme.h"

#include <algorithm>

#include <QStringList>

namespace virodo {

namespace {

QColor opaque(std::uint32_t hex) { return colorFromHex(hex); }

QColor white(double opacity) { return withOpacity(Qt::white, opacity); }

// Spreads the colours evenly from top to bottom: three colours give stops at 0, 0.5 and 1, and a
// single colour gets one stop at 0, because a last index of 0 is never divided by.
ThemeGradient verticalGradient(std::initializer_list<std::uint32_t> colours)
{
    ThemeGradient gradient{{}, QPointF(0.5, 0), QPointF(0.5, 1)};
    const auto last = qreal(colours.size() - 1);
    qreal index = 0;
    for (const std::uint32_t hex : colours)
        gradient.stops.append({last > 0 ? index++ / last : 0, colorFromHex(hex)});
    return gradient;
}

// Each design names its face first and DejaVu after it, for a machine without the first.
QFont font(const QStringList& families, qreal pixelSize, QFont::Weight weight)
{
    QFont result;
    result.setFamilies(families);
    // A point size at 96 pixels per inch is pixels × 72 / 96, so 16 pixels becomes a point size of
    // 12.
    result.setPointSizeF(pixelSize * 72 / 96);
    result.setWeight(weight);
    // Unhinted outlines keep fractional sizes and letter spacing exact, as the design draws them.
    result.setHintingPreference(QFont::PreferNoHinting);
    return result;
}

// Only a tab or a Unicode space separator counts; line feeds and carriage returns are in neither,
// so trimming never removes them.
bool isHorizontalSpace(QChar character) { return character == u'\t' || character.category() == QChar::Separator_Space; }

} // namespace

QLinearGradient ThemeGradient::over(const QRectF& rect) const
{
    // Maps a unit point onto the rectangle: for a rect at (10, 20) of 100 × 40, the unit point
    // (0.5, 1) lands at (60, 60).
    const auto place = [&rect](QPointF unit) {
        return QPointF(rect.left() + unit.x() * rect.width(), rect.top() + unit.y() * rect.height());
    };
    QLinearGradient gradient(place(start), place(end));
    gradient.setStops(stops);
    return gradient;
}

// Each generated accessor keeps its colour in a function-local static that is built on the first
// call and returned by reference after that, so a caller may hold the reference for the program's
// life.
#define VIRODO_THEME_COLOUR(name, value)                                                                               \
    const QColor& Theme::name()                                                                                        \
    {                                                                                                                  \
        static const QColor colour = value;                                                                            \
        return colour;                                                                                                 \
    }

VIRODO_THEME_COLOUR(canvas, opaque(0x0B1528))
VIRODO_THEME_COLOUR(surface, opaque(0x132036))
VIRODO_THEME_COLOUR(surfaceRaised, opaque(0x1A2944))
VIRODO_THEME_COLOUR(surfaceHover, opaque(0x223352))
VIRODO_THEME_COLOUR(field, opaque(0x08101F))
VIRODO_THEME_COLOUR(glassTint, colorFromHex(0x0E1B33, 0.45))
VIRODO_THEME_COLOUR(hairline, white(0.08))
VIRODO_THEME_COLOUR(hairlineStrong, white(0.15))
VIRODO_THEME_COLOUR(text, opaque(0xEEF1F6))
VIRODO_THEME_COLOUR(textSecondary, opaque(0xA9B4C7))
VIRODO_THEME_COLOUR(textTertiary, opaque(0x74819A))
VIRODO_THEME_COLOUR(gold, opaque(0xD4AA5A))
VIRODO_THEME_COLOUR(goldBright, opaque(0xF0D594))
VIRODO_THEME_COLOUR(goldDeep, opaque(0x9C7431))
VIRODO_THEME_COLOUR(onGold, opaque(0x1D1408))
VIRODO_THEME_COLOUR(success, opaque(0x7FCB9C))
VIRODO_THEME_COLOUR(info, opaque(0x8AAEEB))
VIRODO_THEME_COLOUR(warning, opaque(0xE9B35B))
VIRODO_THEME_COLOUR(danger, opaque(0xE87B69))

#undef VIRODO_THEME_COLOUR

const ThemeGradient& Theme::goldFill()
{
    static const ThemeGradient gradient = verticalGradient({0xECCD86, 0xCFA252, 0xB0833A});
    return gradient;
}

const ThemeGradient& Theme::goldText()
{
    static const ThemeGradient gradient = verticalGradient({0xF3DC9E, 0xC99B4C});
    return gradient;
}

QFont Theme::display(qreal pixelSize, QFont::Weight weight)
{
    return font({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif")}, pixelSize, weight);
}

QFont Theme::ui(qreal pixelSize, QFont::Weight weight)
{
    return font({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")}, pixelSize, weight);
}

QFont Theme::mono(qreal pixelSize, QFont::Weight weight)
{
    return font({QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono")}, pixelSize, weight);
}

QColor colorFromHex(std::uint32_t hex, double opacity)
{
    // Each byte is masked and scaled from 0–255 to 0–1 separately, so bits above 23 never reach
    // the colour; the opacity goes to alpha as given.
    QColor colour =
        QColor::fromRgbF(float((hex >> 16) & 0xFF) / 255, float((hex >> 8) & 0xFF) / 255, float(hex & 0xFF) / 255);
    colour.setAlphaF(float(opacity));
    return colour;
}

std::optional<QColor> colorFromHexString(QStringView text)
{
    // Trimming comes before the '#' is removed, so "  #A1B2C3 " is accepted, while "# A1B2C3"
    // keeps its inner space and fails the length check.
    while (!text.isEmpty() && isHorizontalSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isHorizontalSpace(text.back()))
        text.chop(1);
    while (text.startsWith(u'#'))
        text = text.sliced(1);
    // The six characters are counted before any sign is taken off, so "-00000" passes here and is
    // then read as five zero digits.
    if (text.size() != 6)
        return std::nullopt;

    // The standard unsigned reading: one optional sign, then digits; a minus sign is only good for zero.
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    std::uint32_t value = 0;
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        int hexDigit = -1;
        if (c >= u'0' && c <= u'9')
            hexDigit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            hexDigit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            hexDigit = c - u'A' + 10;
        if (hexDigit < 0)
            return std::nullopt;
        value = value * 16 + std::uint32_t(hexDigit);
    }
    // A minus sign survives only when every digit is zero: "-00000" gives black and "-00001" gives
    // nothing.
    if (negative && value != 0)
        return std::nullopt;
    return colorFromHex(value);
}

QColor withOpacity(const QColor& color, double opacity)
{
    QColor result = color;
    // Scales the existing alpha instead of replacing it: a colour at 0.5 with opacity 0.4 ends at
    // 0.2.
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    const qreal shorter = std::min(rect.width(), rect.height());
    // A negative radius counts as 0, which takes the circular branch below and yields a plain
    // rectangle.
    radius = std::max<qreal>(radius, 0);
    // The continuous corner reaches 1.528665 radii along each edge; where that does not fit, a circular
    // corner of at most half the shorter side stands in, as a capsule does.
    constexpr qreal reach = 1.528665;
    // For a 100 × 40 rectangle the limit is 20. Radius 12 reaches 18.3 and gets continuous
    // corners. Radius 14 reaches 21.4 and falls back to circular corners of 14. Radius 30 is
    // capped at 20, which makes a capsule.
    if (radius <= 0 || radius * reach > shorter / 2) {
        const qreal circular = std::min(radius, shorter / 2);
        path.addRoundedRect(rect, circular, circular);
        return path;
    }
    const qreal r = radius;
    const qreal left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
    // One corner's curve as offsets from its corner point, from the edge before it to the next.
    const auto corner = [&](QPointF cornerPoint, QPointF alongIn, QPointF alongOut) {
        // at(in, out) walks `in` radii back along the incoming edge and `out` radii along the
        // outgoing edge, starting from the corner point.
        const auto at = [&](qreal in, qreal out) { return cornerPoint + alongIn * in * r + alongOut * out * r; };
        // alongIn points from the corner back along the incoming edge, alongOut along the outgoing edge.
        path.lineTo(at(reach, 0));
        path.cubicTo(at(1.08849323, 0), at(0.86840689, 0), at(0.63149399, 0.07491176));
        path.cubicTo(at(0.37282392, 0.16906013), at(0.16906013, 0.37282392), at(0.07491176, 0.63149399));
        path.cubicTo(at(0, 0.86840689), at(0, 1.08849323), at(0, reach));
    };
    // The path starts where the top-left corner's curve will end. It then runs clockwise on screen
    // (y grows downwards) through top-right, bottom-right, bottom-left and top-left, so the last
    // curve comes back exactly to this point before the subpath closes.
    path.moveTo(left + reach * r, top);
    corner(QPointF(right, top), QPointF(-1, 0), QPointF(0, 1));
    corner(QPointF(right, bottom), QPointF(0, -1), QPointF(-1, 0));
    corner(QPointF(left, bottom), QPointF(1, 0), QPointF(0, -1));
    corner(QPointF(left, top), QPointF(0, 1), QPointF(1, 0));
    path.closeSubpath();
    return path;
}

} // namespace virodo
