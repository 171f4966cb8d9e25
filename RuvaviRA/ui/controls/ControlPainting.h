#pragma once

#include <algorithm>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

namespace virodo {

// The few strokes and measures that several controls share, so that their edges and text boxes agree.
struct ControlPainting {
    // A stroke of width 1 inside the edge of the continuous rounded rectangle `rect` (never outside it).
    static void strokeInside(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QBrush& brush);
    // The capsule's corner radius for `rect`.
    static qreal capsuleRadius(const QRectF& rect) { return std::min(rect.width(), rect.height()) / 2; }

    // The gold of a focused text field's edge, which every control that has the keyboard's focus shows.
    static QColor focusColor();
    // The ring of a control with the keyboard's focus: 2 wide in that gold inside the edge of `rect`, set off
    // from whatever the control paints by a dark line within it, so that it reads on a gold fill too.
    static void focusRing(QPainter& painter, const QRectF& rect, qreal cornerRadius);

    // `Theme::ui` with letter spacing after every character, as lettering with tracking has.
    static QFont trackedFont(qreal pixelSize, QFont::Weight weight, qreal tracking);
    // The widest line any view gives a text: a text is never measured wider than this.
    static constexpr qreal widestLine = 4096;
    // No more of `text` than a line `room` wide in `font` can show, so that measuring, eliding and laying it
    // out cost what shows, not what it holds: a longer text is cut, behind an ellipsis at the end (or around
    // one in the middle or at the start, as `mode` elides), where it still runs past the room, so that
    // eliding the cut text to the room shows the same as eliding the whole. Finding the cut measures about
    // twice what shows.
    static QString textForRoom(const QString& text, const QFont& font, qreal room,
                               Qt::TextElideMode mode = Qt::ElideRight);
    // `text` as a line `room` wide shows it, elided as `mode` says, at the cost of what shows.
    static QString elided(const QString& text, const QFont& font, qreal room, Qt::TextElideMode mode = Qt::ElideRight);
    // The width of `text` set in `font`, letter spacing included, at most `widestLine`.
    static qreal advance(const QFont& font, const QString& text);
    // A one-line box of `text` with `horizontalPadding` on either side and a fixed `height`.
    static QSize textBox(const QFont& font, const QString& text, qreal horizontalPadding, int height);
};

} // namespace virodo
