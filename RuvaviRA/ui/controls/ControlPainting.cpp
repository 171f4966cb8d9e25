#include "RuvaviRA/ui/controls/ControlPainting.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include "RuvaviRA/visual/Theme.h"

namespace virodo {

void ControlPainting::strokeInside(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QBrush& brush)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(brush, 1));
    painter.drawPath(
        continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(cornerRadius - 0.5, 0)));
    painter.restore();
}

QColor ControlPainting::focusColor() { return withOpacity(Theme::gold(), 0.8); }

void ControlPainting::focusRing(QPainter& painter, const QRectF& rect, qreal cornerRadius)
{
    constexpr qreal ringWidth = 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = ringWidth / 2;
    painter.setPen(QPen(withOpacity(Theme::canvas(), 0.85), 1));
    painter.drawPath(
        continuousRoundedRect(rect.adjusted(ringWidth + 0.5, ringWidth + 0.5, -ringWidth - 0.5, -ringWidth - 0.5),
                              std::max<qreal>(cornerRadius - ringWidth - 0.5, 0)));
    painter.setPen(QPen(focusColor(), ringWidth));
    painter.drawPath(
        continuousRoundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max<qreal>(cornerRadius - inset, 0)));
    painter.restore();
}

QFont ControlPainting::trackedFont(qreal pixelSize, QFont::Weight weight, qreal tracking)
{
    QFont font = Theme::ui(pixelSize, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QString ControlPainting::textForRoom(const QString& text, const QFont& font, qreal room, Qt::TextElideMode mode)
{
    // Four times as many characters as average ones would fill: a line of the narrowest letters still runs
    // past the room. Characters of no width at all could fill no line, and are cut with the rest.
    const qreal average = std::max<qreal>(1, QFontMetricsF(font).averageCharWidth());
    const auto kept = static_cast<qsizetype>(std::ceil(std::max<qreal>(0, room) / average * 4)) + 8;
    if (text.size() <= kept)
        return text;
    // Never half a surrogate pair at a cut.
    const auto head = [&](qsizetype length) {
        return text.left(text.at(length - 1).isHighSurrogate() ? length - 1 : length);
    };
    const auto tail = [&](qsizetype length) {
        return text.right(text.at(text.size() - length).isLowSurrogate() ? length - 1 : length);
    };
    const QChar ellipsis(0x2026);
    switch (mode) {
    case Qt::ElideLeft:
        return ellipsis + tail(kept);
    case Qt::ElideMiddle:
        return head(kept / 2) + ellipsis + tail(kept / 2);
    default:
        return head(kept) + ellipsis;
    }
}

qreal ControlPainting::advance(const QFont& font, const QString& text)
{
    return std::min(widestLine, QFontMetricsF(font).horizontalAdvance(textForRoom(text, font, widestLine)));
}

QSize ControlPainting::textBox(const QFont& font, const QString& text, qreal horizontalPadding, int height)
{
    return QSize(static_cast<int>(std::ceil(advance(font, text) + 2 * horizontalPadding)), height);
}

} // namespace virodo
