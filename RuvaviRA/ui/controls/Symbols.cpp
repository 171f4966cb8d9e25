/*
 * Builds each symbol as one outline in a 20-unit design square from circles, rounded rectangles,
 * polylines and curves, turning strokes into filled shapes and combining parts by union and
 * subtraction. Symbols::path builds an outline on first use and keeps it for later calls.
 * Symbols::paint scales that outline to the largest square in a rectangle and fills it with any
 * brush. The icon engine draws through Symbols::paint at whatever size and pixel ratio an icon is
 * asked for.
 */
#include "RuvaviRA/ui/controls/Symbols.h"

#include <cmath>
#include <initializer_list>
#include <mutex>
#include <numbers>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>

namespace virodo {
namespace {

// Strokes become outlines so that one fill draws every symbol, whatever its design.
QPainterPath stroked(const QPainterPath& line, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // simplified() merges the places where a stroke overlaps itself, such as round joins, so the
    // result has no overlapping parts.
    return stroker.createStroke(line).simplified();
}

QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false)
{
    // Needs at least one point, because the first is read unconditionally; with a single point the
    // loop below does nothing.
    QPainterPath path(*points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point)
        path.lineTo(*point);
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath circle(QPointF centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath united(std::initializer_list<QPainterPath> parts)
{
    // Starts empty and unites each part in turn; an empty list gives an empty path.
    QPainterPath result;
    for (const QPainterPath& part : parts)
        result = result.united(part);
    return result;
}

// A four-pointed star whose sides curve in towards its centre.
QPainterPath sparkle(QPointF centre, double radius)
{
    const QPointF top = centre + QPointF(0, -radius), right = centre + QPointF(radius, 0);
    const QPointF bottom = centre + QPointF(0, radius), left = centre + QPointF(-radius, 0);
    QPainterPath path(top);
    // Each quadTo uses the centre as its control point, so every side bows in towards it; a radius
    // of 7.5 at (8, 11.5) spans x from 0.5 to 15.5.
    path.quadTo(centre, right);
    path.quadTo(centre, bottom);
    path.quadTo(centre, left);
    path.quadTo(centre, top);
    return path;
}

QPainterPath exclamationMark(double top, double stemHeight)
{
    // The stem is 2 wide and centred on x = 10, and the dot sits 2.3 below the stem's end. With
    // top 6.6 and stem 6.2, the stem ends at 12.8 and the dot spans 13.9 to 16.3.
    return united({roundedRect(QRectF(9, top, 2, stemHeight), 1), circle(QPointF(10, top + stemHeight + 2.3), 1.2)});
}

QPainterPath checkStroke(QPointF start, QPointF corner, QPointF end, double width)
{
    return stroked(polyline({start, corner, end}), width);
}

QPainterPath build(Symbol symbol)
{
    // A radius of 9 about (10, 10) leaves a one-unit margin. Symbols built on it subtract their
    // marks, so the marks show as holes.
    const QPainterPath disc = circle(QPointF(10, 10), 9);
    switch (symbol) {
    case Symbol::grid:
        // Squares of 6.2 at 2.5 and 11.3 leave a 2.6 gap between them; the 1.5-wide stroke reaches
        // from 1.75 to 18.25.
        return united({stroked(roundedRect(QRectF(2.5, 2.5, 6.2, 6.2), 1.6), 1.5),
                       stroked(roundedRect(QRectF(11.3, 2.5, 6.2, 6.2), 1.6), 1.5),
                       stroked(roundedRect(QRectF(2.5, 11.3, 6.2, 6.2), 1.6), 1.5),
                       stroked(roundedRect(QRectF(11.3, 11.3, 6.2, 6.2), 1.6), 1.5)});
    case Symbol::downArrowCircle:
        return united({stroked(circle(QPointF(10, 10), 8.3), 1.5), stroked(polyline({{10, 5.3}, {10, 14.2}}), 1.7),
                       stroked(polyline({{6.4, 10.7}, {10, 14.3}, {13.6, 10.7}}), 1.7)});
    case Symbol::sparkles:
        return united(
            {sparkle(QPointF(8, 11.5), 7.5), sparkle(QPointF(15.5, 4.5), 3.5), sparkle(QPointF(16, 16), 2.5)});
    case Symbol::chevronRight:
        return stroked(polyline({{7.5, 3.8}, {13.4, 10}, {7.5, 16.2}}), 2.2);
    case Symbol::clockwiseArrow: {
        // Round from the upper right, clockwise past the bottom, up to the top, where the head points on.
        const QRectF ring(3, 3.5, 14, 14);
        QPainterPath arc;
        // Qt measures angles counter-clockwise from three o'clock, so the negative sweep runs
        // clockwise from 35° to -265°, which is 95°, just left of the top. The closed head is
        // filled as it is, with its tip at (14.2, 3.5) on the ring's top edge.
        arc.arcMoveTo(ring, 35);
        arc.arcTo(ring, 35, -300);
        const QPainterPath head = polyline({{14.2, 3.5}, {9.4, 0.4}, {9.4, 6.6}}, true);
        return united({stroked(arc, 1.8), head});
    }
    case Symbol::checkCircle:
        // Subtracting the stroked check cuts it out of the disc, so the background shows through
        // it.
        return disc.subtracted(checkStroke({5.8, 10.3}, {8.7, 13.2}, {14.3, 7}, 2));
    case Symbol::infoCircle:
        return disc.subtracted(united({circle(QPointF(10, 5.9), 1.35), roundedRect(QRectF(8.95, 8.4, 2.1, 7), 1)}));
    case Symbol::warningTriangle: {
        const QPainterPath triangle = polyline({{10, 2}, {18.6, 17}, {1.4, 17}}, true);
        // Uniting the triangle with its own 2.4-wide round stroke rounds its corners and grows it
        // by 1.2 on every side.
        const QPainterPath rounded = united({triangle, stroked(triangle, 2.4)});
        return rounded.subtracted(exclamationMark(6.6, 6.2));
    }
    case Symbol::cross:
        return united(
            {stroked(polyline({{4.5, 4.5}, {15.5, 15.5}}), 2.2), stroked(polyline({{15.5, 4.5}, {4.5, 15.5}}), 2.2)});
    case Symbol::folder:
        return united(
            {stroked(polyline({{2.5, 4}, {7.5, 4}, {9.5, 6}, {17.5, 6}, {17.5, 16.5}, {2.5, 16.5}}, true), 1.5),
             stroked(polyline({{2.5, 8.6}, {17.5, 8.6}}), 1.5)});
    case Symbol::gear: {
        QPainterPath body = circle(QPointF(10, 10), 6.4);
        // Eight teeth 45° apart; each runs from 9.2 to 4.7 above the centre, so it overlaps the
        // body of radius 6.4 and the union joins them.
        for (int tooth = 0; tooth < 8; ++tooth) {
            QTransform turn;
            turn.translate(10, 10);
            turn.rotate(tooth * 45.0);
            body = body.united(turn.map(roundedRect(QRectF(-1.9, -9.2, 3.8, 4.5), 0.8)));
        }
        return body.subtracted(circle(QPointF(10, 10), 2.9));
    }
    case Symbol::server: {
        QPainterPath rack;
        // Rows 4.2 tall with tops 5.7 apart leave a 1.5 gap between rows; each dot is centred at
        // top + 2.1.
        for (const double top : {2.2, 7.9, 13.6})
            rack = united({rack, stroked(roundedRect(QRectF(2.2, top, 15.6, 4.2), 1.2), 1.3),
                           circle(QPointF(5, top + 2.1), 0.9)});
        return rack;
    }
    case Symbol::errorCircle:
        return disc.subtracted(exclamationMark(4.6, 7));
    case Symbol::checkmark:
        return checkStroke({3.8, 10.6}, {8, 14.8}, {16.2, 5.2}, 2.2);
    case Symbol::seal: {
        // Twelve scallops: points alternating between two radii, smoothed by a round stroke.
        QPainterPath outline;
        // 24 points, π/12 (15°) apart, alternate between radii 8.4 and 7.2, giving twelve outer
        // points. With sine for x and minus cosine for y, i = 0 lies at the top and the points go
        // clockwise.
        for (int i = 0; i < 24; ++i) {
            const double angle = i * std::numbers::pi / 12;
            const double radius = i % 2 == 0 ? 8.4 : 7.2;
            const QPointF point(10 + radius * std::sin(angle), 10 - radius * std::cos(angle));
            i == 0 ? outline.moveTo(point) : outline.lineTo(point);
        }
        outline.closeSubpath();
        return united({stroked(outline, 1.4), checkStroke({6.6, 10.2}, {9, 12.6}, {13.5, 7.7}, 1.6)});
    }
    case Symbol::ellipsis:
        return united({circle(QPointF(4, 10), 1.7), circle(QPointF(10, 10), 1.7), circle(QPointF(16, 10), 1.7)});
    case Symbol::arrowOutOfSquare:
        return united({stroked(roundedRect(QRectF(2.5, 2.5, 15, 15), 3.2), 1.5),
                       stroked(polyline({{7, 13}, {12.8, 7.2}}), 1.6),
                       stroked(polyline({{8.3, 7.2}, {12.8, 7.2}, {12.8, 11.7}}), 1.6)});
    }
    // A value outside the enumerators falls through to an empty path, which fills nothing.
    return {};
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(Symbol symbol, QColor color) : m_symbol(symbol), m_color(color) { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // save/restore hands the painter back unchanged; the disabled mode scales whatever opacity
        // the caller already set.
        painter->save();
        if (mode == QIcon::Disabled)
            painter->setOpacity(painter->opacity() * 0.4);
        Symbols::paint(*painter, m_symbol, rect, m_color);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Makes a pixmap of size × scale device pixels and gives it that pixel ratio, so painting
        // over the logical rectangle fills it: 16×16 at scale 2 gives 32×32 pixels. It is filled
        // transparent first because a new pixmap's contents are undefined.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

private:
    Symbol m_symbol;
    QColor m_color;
};

} // namespace

// Each name is the enumerator's own spelling; a value outside the enum gives an empty view.
std::string_view Symbols::name(Symbol symbol)
{
    switch (symbol) {
    case Symbol::grid:
        return "grid";
    case Symbol::downArrowCircle:
        return "downArrowCircle";
    case Symbol::sparkles:
        return "sparkles";
    case Symbol::chevronRight:
        return "chevronRight";
    case Symbol::clockwiseArrow:
        return "clockwiseArrow";
    case Symbol::checkCircle:
        return "checkCircle";
    case Symbol::infoCircle:
        return "infoCircle";
    case Symbol::warningTriangle:
        return "warningTriangle";
    case Symbol::cross:
        return "cross";
    case Symbol::folder:
        return "folder";
    case Symbol::gear:
        return "gear";
    case Symbol::server:
        return "server";
    case Symbol::errorCircle:
        return "errorCircle";
    case Symbol::checkmark:
        return "checkmark";
    case Symbol::seal:
        return "seal";
    case Symbol::ellipsis:
        return "ellipsis";
    case Symbol::arrowOutOfSquare:
        return "arrowOutOfSquare";
    }
    return {};
}

const QPainterPath& Symbols::path(Symbol symbol)
{
    // Each outline is built when first drawn: the boolean operations behind all of them took a sixth of the
    // time to the first frame, which shows only a few.
    static std::array<QPainterPath, all.size()> paths;
    static std::array<std::once_flag, all.size()> built;
    // The index is the enumerator's value; `all` lists all 17 in declaration order, so every
    // enumerator indexes inside both arrays.
    const auto index = static_cast<std::size_t>(symbol);
    // Each is simplified: no part overlaps another, so its holes show with the default even-odd rule.
    std::call_once(built[index], [&] { paths[index] = build(symbol).simplified(); });
    return paths[index];
}

void Symbols::paint(QPainter& painter, Symbol symbol, const QRectF& rect, const QBrush& brush)
{
    // The largest square that fits has the shorter side; an empty or inverted rectangle draws
    // nothing.
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the square: a 40×20 rectangle at (0, 0) gives side 20, origin (10, 0) and a scale of
    // 1.
    const QPointF origin = rect.center() - QPointF(side / 2, side / 2);
    const QTransform toRect =
        QTransform::fromScale(side / designSize, side / designSize) * QTransform::fromTranslate(origin.x(), origin.y());
    // Combining keeps any transform the caller already set, so design units map through it as
    // well.
    painter.setTransform(toRect, true);
    // A gradient or pattern is laid out in the caller's coordinates, not in design units.
    QBrush placedBrush = brush;
    // The painter applies its transform to the brush too, so multiplying by the inverse cancels
    // it: a gradient given in the caller's coordinates stays where the caller placed it.
    placedBrush.setTransform(brush.transform() * toRect.inverted());
    painter.fillPath(path(symbol), placedBrush);
    painter.restore();
}

// The icon keeps the engine and copies it through clone().
QIcon Symbols::icon(Symbol symbol, const QColor& color) { return QIcon(new SymbolIconEngine(symbol, color)); }

} // namespace virodo
