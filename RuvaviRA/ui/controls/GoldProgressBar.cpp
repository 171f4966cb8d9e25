#include "RuvaviRA/ui/controls/GoldProgressBar.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

constexpr double stripeWidth = 0.3;
// Where the stripe rests when animations are off: in the middle of the track, where a picture shows it.
constexpr double restingStripe = (1 - stripeWidth) / 2;

double finiteOrZero(double fraction) { return std::isfinite(fraction) ? fraction : 0; }

} // namespace

GoldProgressBar::GoldProgressBar(std::optional<double> fraction, QWidget* parent)
    : QWidget(parent)
    , m_fraction(fraction)
    , m_shown(this, 0, std::chrono::milliseconds(200), QEasingCurve::OutCubic)
    , m_stripe(this, -1, std::chrono::milliseconds(1100), QEasingCurve::InOutQuad)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Progress"));
    if (fraction)
        m_shown.jumpTo(finiteOrZero(*fraction));
    else
        m_stripe.loop(-1, 1, restingStripe);
    describe();
}

void GoldProgressBar::setFraction(std::optional<double> fraction)
{
    const bool hadFraction = m_fraction.has_value();
    m_fraction = fraction;
    if (fraction) {
        // A bar that appears takes its fraction at once; only a change of a shown fraction eases.
        if (hadFraction)
            m_shown.animateTo(finiteOrZero(*fraction));
        else
            m_shown.jumpTo(finiteOrZero(*fraction));
        m_stripe.jumpTo(-1);
    } else if (hadFraction) {
        // A new stripe starts from the left end each time the bar loses its fraction.
        m_stripe.loop(-1, 1, restingStripe);
    }
    describe();
}

void GoldProgressBar::describe()
{
    setAccessibleDescription(
        m_fraction ? QString::number(std::lround(std::clamp(finiteOrZero(*m_fraction), 0.0, 1.0) * 100)) + " %"
                   : tr("In progress"));
}

QSize GoldProgressBar::sizeHint() const { return QSize(100, barHeight); }

QSize GoldProgressBar::minimumSizeHint() const { return QSize(barHeight, barHeight); }

void GoldProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - barHeight) / 2.0, width(), barHeight);
    const qreal radius = ControlPainting::capsuleRadius(track);
    painter.setClipPath(continuousRoundedRect(track, radius));
    painter.fillPath(continuousRoundedRect(track, radius), withOpacity(Qt::white, 0.08));

    QRectF bar = track;
    if (m_fraction)
        bar.setWidth(std::max(track.width() * m_shown.value(), qreal(barHeight)));
    else
        bar = QRectF(track.left() + m_stripe.value() * track.width(), track.top(), stripeWidth * track.width(),
                     barHeight);
    painter.fillPath(continuousRoundedRect(bar, ControlPainting::capsuleRadius(bar)), Theme::goldFill().over(bar));
}

} // namespace virodo
