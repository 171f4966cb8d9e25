#include "RuvaviRA/ui/controls/Glow.h"

#include <cmath>

#include <QEvent>
#include <QPainter>

#include "RuvaviRA/visual/Blur.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

Glow::Glow(QWidget* control, qreal cornerRadius, qreal blurRadius, QPointF offset)
    : QWidget(control->parentWidget())
    , m_control(control)
    , m_cornerRadius(cornerRadius)
    , m_blurRadius(blurRadius)
    , m_offset(offset)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setVisible(false);
    control->installEventFilter(this);
    follow();
}

void Glow::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    follow();
    update();
}

void Glow::setCornerRadius(qreal cornerRadius)
{
    m_cornerRadius = cornerRadius;
    update();
}

// Far enough out for the blur to fade to nothing.
qreal Glow::margin() const
{
    return std::ceil(1.5 * m_blurRadius + std::max(std::abs(m_offset.x()), std::abs(m_offset.y())));
}

void Glow::follow()
{
    QWidget* parent = m_control ? m_control->parentWidget() : nullptr;
    if (!parent) {
        // A glow without a parent would be a window of its own.
        setVisible(false);
        return;
    }
    if (parentWidget() != parent)
        setParent(parent);
    const int outset = static_cast<int>(margin());
    setGeometry(m_control->geometry().adjusted(-outset, -outset, outset, outset));
    setVisible(!m_control->isHidden() && m_color.alpha() > 0);
    stackUnder(m_control);
}

bool Glow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
        follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void Glow::paintEvent(QPaintEvent*)
{
    if (!m_control)
        return;
    // The shape is drawn and blurred in an image of the glow's own, so that the blur sees the same pixels
    // whatever device and offset the widget is painted with.
    const qreal ratio = devicePixelRatioF();
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter shapePainter(&layer);
        shapePainter.setRenderHint(QPainter::Antialiasing);
        const qreal outset = margin();
        const QRectF shape = QRectF(outset, outset, m_control->width(), m_control->height()).translated(m_offset);
        shapePainter.fillPath(continuousRoundedRect(shape, m_cornerRadius), m_color);
    }
    QImage glow = Blur::blurred(layer, m_blurRadius / 2 * ratio);
    glow.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), glow);
}

} // namespace virodo
