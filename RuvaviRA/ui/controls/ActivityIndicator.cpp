#include "RuvaviRA/ui/controls/ActivityIndicator.h"

#include <chrono>

#include <QPainter>

#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;

struct Metrics {
    int side;    // of the square the indicator takes
    qreal inset; // from that square to the arc's centre line
    qreal penWidth;
    int arcDegrees;
    double trackOpacity; // of a faint whole ring under the arc; 0 for none
    std::chrono::milliseconds period;
    const QColor& (*color)();
};

// The arc rests a little way round, so a still indicator does not look like a clock at noon.
constexpr double stillTurn = 0.15;

const Metrics& metrics(ActivityIndicator::Look look)
{
    static const Metrics row{14, 1.5, 1.6, 270, 0, 1000ms, &Theme::textSecondary};
    static const Metrics toolbar{16, 1, 2, 100, 0.25, 720ms, &Theme::textSecondary};
    static const Metrics onGold{16, 2, 2, 270, 0, 900ms, &Theme::onGold};
    switch (look) {
    case ActivityIndicator::Look::row:
        return row;
    case ActivityIndicator::Look::toolbar:
        return toolbar;
    case ActivityIndicator::Look::onGold:
        return onGold;
    }
    return row;
}

} // namespace

ActivityIndicator::ActivityIndicator(Look look, QWidget* parent)
    : QWidget(parent), m_look(look), m_turn(this, 0, metrics(look).period, QEasingCurve::Linear)
{
    setObjectName(QStringLiteral("activityIndicator"));
    setFixedSize(metrics(look).side, metrics(look).side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void ActivityIndicator::setSpinning(bool spinning)
{
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    setVisible(spinning);
    // Turns only while shown, so an idle indicator keeps no animation running.
    if (spinning)
        m_turn.loop(0, 1, stillTurn);
    else
        m_turn.jumpTo(0);
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    const Metrics& look = metrics(m_look);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(look.inset, look.inset, -look.inset, -look.inset);
    if (look.trackOpacity > 0) {
        painter.setPen(QPen(withOpacity(look.color(), look.trackOpacity), look.penWidth));
        painter.drawEllipse(ring);
    }
    painter.setPen(QPen(look.color(), look.penWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, static_cast<int>(-m_turn.value() * 360 * 16), look.arcDegrees * 16);
}

} // namespace virodo
