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
