#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace virodo {

// A soft glow around a control, reaching beyond its bounds. A widget paints only inside itself, and a
// graphics effect breaks under the fades of the views around it, so the glow is a widget of its own: a
// sibling just below the control in the control's parent, following it as it moves, resizes, shows, hides
// or changes parent, and taking no input. The control owns it and deletes it with itself.
class Glow : public QWidget {
    Q_OBJECT

public:
    // `blurRadius` is twice the Gaussian's standard deviation; `offset` moves the glow from the control.
    Glow(QWidget* control, qreal cornerRadius, qreal blurRadius, QPointF offset);

    const QColor& color() const { return m_color; }
    // The glow's colour, opacity included; fully transparent hides it.
    void setColor(const QColor& color);
    void setCornerRadius(qreal cornerRadius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    qreal margin() const;

    QPointer<QWidget> m_control;
    qreal m_cornerRadius;
    qreal m_blurRadius;
    QPointF m_offset;
    QColor m_color = Qt::transparent;
};

} // namespace virodo
