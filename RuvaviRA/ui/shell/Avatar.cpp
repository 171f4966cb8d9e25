/*
 * Draws a round initials badge, either as a fixed-size widget or through the static paint(), which
 * other code can call with its own QPainter; paintEvent draws it at the widget's origin.
 * setInitials repaints and updates the accessible name only when the text changes.
 */
#include "RuvaviRA/ui/shell/Avatar.h"

#include <QPainterPath>

#include "RuvaviRA/visual/Theme.h"

namespace virodo {

Avatar::Avatar(const QString& initials, qreal size, QWidget* parent)
    : QWidget(parent), m_initials(initials), m_size(size)
{
    setObjectName(QStringLiteral("avatar"));
    setFixedSize(sizeHint());
    setAccessibleName(initials);
}

void Avatar::setInitials(const QString& initials)
{
    if (initials == m_initials)
        return;
    m_initials = initials;
    setAccessibleName(initials);
    update();
}

// Size 60 gives a 2-point ring; size 24 gives 0.8, raised to 1.
qreal Avatar::borderWidth(qreal size) { return std::max<qreal>(size / 30, 1); }

// Size 60 gives 22.8-point initials.
qreal Avatar::fontSize(qreal size) { return size * 0.38; }

void Avatar::paint(QPainter& painter, const QPointF& topLeft, qreal size, const QString& initials)
{
    // save and restore leave a caller's painter as they found it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(topLeft, QSizeF(size, size));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorFromHex(0x12203A));
    painter.drawEllipse(square);

    // The ring lies inside the circle.
    const qreal ring = borderWidth(size);
    QLinearGradient edge(square.topLeft(), square.bottomLeft());
    edge.setColorAt(0, Theme::goldBright());
    edge.setColorAt(1, Theme::goldDeep());
    painter.setPen(QPen(QBrush(edge), ring));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so an inset of half the pen width keeps the whole ring inside
    // the disc: size 60 with ring 2 gives an inset of 1.
    painter.drawEllipse(square.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));

    // Gold lettering: the initials as an outline filled with the gold text gradient.
    const QFont font = Theme::display(fontSize(size), QFont::DemiBold);
    QPainterPath letters;
    letters.addText(0, 0, font, initials);
    const QRectF bounds = letters.boundingRect();
    const QFontMetricsF metrics(font);
    // Subtracting bounds.left() removes the glyphs' side bearing so the ink is centred; the
    // baseline sits so the middle between ascent and descent lies on the centre.
    const QPointF origin(square.center().x() - bounds.width() / 2 - bounds.left(),
                         square.center().y() + (metrics.ascent() - metrics.descent()) / 2);
    letters.translate(origin);
    painter.setPen(Qt::NoPen);
    // The gradient spans the translated letters' own bounds, not the whole disc.
    painter.setBrush(Theme::goldText().over(letters.boundingRect()));
    painter.drawPath(letters);
    painter.restore();
}

// Rounded up so a fractional size still fits: 30.5 gives 31 × 31.
QSize Avatar::sizeHint() const { return QSize(int(std::ceil(m_size)), int(std::ceil(m_size))); }

void Avatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_size, m_initials);
}

} // namespace virodo
