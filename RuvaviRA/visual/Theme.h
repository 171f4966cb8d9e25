#pragma once

#include <cstdint>
#include <optional>

#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QStringView>

namespace virodo {

// A linear gradient of evenly spaced colours whose ends are unit points of whatever rectangle it paints,
// so one definition serves a button, a bar and lettering of any size.
struct ThemeGradient {
    QGradientStops stops;
    QPointF start; // unit point: (0, 0) is the top left, (1, 1) the bottom right
    QPointF end;

    // The gradient laid over `rect`, its ends at the unit points of that rectangle.
    QLinearGradient over(const QRectF& rect) const;
};

// The one palette of the interface: colours, gold gradients, corner radii and fonts. The interface is always
// dark, so there is one set of values. Everything is made once, on first use, and never changes.
struct Theme {
    static const QColor& canvas();
    static const QColor& surface();
    static const QColor& surfaceRaised();
    static const QColor& surfaceHover();
    static const QColor& field();
    static const QColor& glassTint();      // #0E1B33 at 0.45
    static const QColor& hairline();       // white at 0.08
    static const QColor& hairlineStrong(); // white at 0.15
    static const QColor& text();
    static const QColor& textSecondary();
    static const QColor& textTertiary();
    static const QColor& gold();
    static const QColor& goldBright();
    static const QColor& goldDeep();
    static const QColor& onGold();
    static const QColor& success();
    static const QColor& info();
    static const QColor& warning();
    static const QColor& danger();

    // Top to bottom: the gold button and the progress bar.
    static const ThemeGradient& goldFill();
    // Top to bottom: gold lettering.
    static const ThemeGradient& goldText();

    static constexpr qreal radius = 12;     // panels
    static constexpr qreal smallRadius = 8; // text fields

    // Fonts at a size in pixels (one point of the design is one device-independent pixel), kept fractional.
    static QFont display(qreal pixelSize, QFont::Weight weight = QFont::Normal); // serif
    static QFont ui(qreal pixelSize, QFont::Weight weight = QFont::Normal);      // the default design
    static QFont mono(qreal pixelSize, QFont::Weight weight = QFont::Normal);    // monospaced
};

// A colour from a 24-bit number: red from bits 16-23, green 8-15, blue 0-7; the top byte is ignored.
QColor colorFromHex(std::uint32_t hex, double opacity = 1);

// The colour that six hexadecimal digits name, after trimming horizontal white space (not line breaks) and
// any number of leading "#"; nothing for any other text. Never fails otherwise.
std::optional<QColor> colorFromHexString(QStringView text);

// A colour the same as `color` with its opacity multiplied by `opacity`.
QColor withOpacity(const QColor& color, double opacity);

// A rounded rectangle with continuous corners: the curve eases into the straight edges instead of meeting
// them at a circular arc. When the radius is too large for the continuous curve it becomes a circular one,
// at most half the shorter side, so a radius of half the height gives a capsule.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

} // namespace virodo
