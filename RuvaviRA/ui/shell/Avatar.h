#pragma once

#include <QPainter>
#include <QWidget>

namespace virodo {

// The round badge with an account's initials, in the sidebar's footer and on the account page.
class Avatar : public QWidget {
    Q_OBJECT
public:
    Avatar(const QString& initials, qreal size, QWidget* parent = nullptr);

    void setInitials(const QString& initials);
    QString initials() const { return m_initials; }

    // The badge of side `size` at `topLeft`: serif initials in gold on a dark blue disc with a gold ring
    // of width size ÷ 30, never thinner than 1 point.
    static void paint(QPainter& painter, const QPointF& topLeft, qreal size, const QString& initials);
    static qreal borderWidth(qreal size);
    static qreal fontSize(qreal size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_initials;
    qreal m_size;
};

} // namespace virodo
