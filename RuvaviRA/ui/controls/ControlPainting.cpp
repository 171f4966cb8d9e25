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

qreal ControlPainting::advance(const QFont& font, const QString& text)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

QSize ControlPainting::textBox(const QFont& font, const QString& text, qreal horizontalPadding, int height)
{
    return QSize(static_cast<int>(std::ceil(advance(font, text) + 2 * horizontalPadding)), height);
}

} // namespace virodo
