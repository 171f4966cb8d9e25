#include "RuvaviRA/ui/controls/ControlPainting.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCache>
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
    const QFontMetricsF metrics(font);
    // An "n" for an average letter: the font's own average would load an engine of its own for the common
    // script, each time.
    const qreal average = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('n')));
    // Never half a surrogate pair at a cut.
    const auto head = [&](qsizetype length) {
        return text.left(text.at(length - 1).isHighSurrogate() ? length - 1 : length);
    };
    const auto tail = [&](qsizetype length) {
        return text.right(text.at(text.size() - length).isLowSurrogate() ? length - 1 : length);
    };
    // Each kept end runs a character past the room: eliding the cut text then gives up what eliding the whole
    // would. A start of half as many characters again as average ones would fill, doubled until it overflows,
    // measures about what shows, whatever the letters' widths.
    const qreal past = std::max<qreal>(0, room) + average;
    const bool keepsHead = mode != Qt::ElideLeft;
    const bool keepsTail = mode == Qt::ElideLeft || mode == Qt::ElideMiddle;
    for (auto kept = static_cast<qsizetype>(std::ceil(past / average * 1.5)) + 8; 2 * kept < text.size(); kept *= 2) {
        if (keepsHead && metrics.horizontalAdvance(head(kept)) <= past)
            continue;
        if (keepsTail && metrics.horizontalAdvance(tail(kept)) <= past)
            continue;
        const QChar ellipsis(0x2026);
        switch (mode) {
        case Qt::ElideLeft:
            return ellipsis + tail(kept);
        case Qt::ElideMiddle:
            return head(kept) + ellipsis + tail(kept);
        default:
            return head(kept) + ellipsis;
        }
    }
    return text;
}

QString ControlPainting::elided(const QString& text, const QFont& font, qreal room, Qt::TextElideMode mode)
{
    return QFontMetricsF(font).elidedText(textForRoom(text, font, room, mode), mode, room);
}

qreal ControlPainting::advance(const QFont& font, const QString& text)
{
    const auto measure = [&] {
        return std::min(widestLine, QFontMetricsF(font).horizontalAdvance(textForRoom(text, font, widestLine)));
    };
    // Layouts ask a label for its size over and over: a long text is measured once (on the main thread, as
    // every widget is).
    if (text.size() < 256)
        return measure();
    // Keyed by the pair, so that a lookup shares the long text rather than copying it.
    static QCache<std::pair<QString, QString>, qreal> measured(64);
    const std::pair key{font.key(), text};
    if (const qreal* known = measured.object(key))
        return *known;
    const qreal width = measure();
    measured.insert(key, new qreal(width));
    return width;
}

QSize ControlPainting::textBox(const QFont& font, const QString& text, qreal horizontalPadding, int height)
{
    return QSize(static_cast<int>(std::ceil(advance(font, text) + 2 * horizontalPadding)), height);
}

} // namespace virodo
