#include "RuvaviRA/ui/controls/Animations.h"

#include <atomic>

#include <QSignalBlocker>
#include <QWidget>

namespace virodo {
namespace {

std::atomic<bool> animationsEnabled{true};

} // namespace

bool Animations::areEnabled() { return animationsEnabled.load(std::memory_order_relaxed); }

void Animations::setEnabled(bool enabled) { animationsEnabled.store(enabled, std::memory_order_relaxed); }

AnimatedValue::AnimatedValue(QWidget* owner, double initial, std::chrono::milliseconds duration,
                             QEasingCurve::Type curve)
    : m_owner(owner), m_animation(new QVariantAnimation(owner)), m_value(initial)
{
    m_animation->setDuration(static_cast<int>(duration.count()));
    m_animation->setEasingCurve(curve);
    QObject::connect(m_animation, &QVariantAnimation::valueChanged, owner, [this](const QVariant& value) {
        m_value = value.toDouble();
        changed();
    });
}

// Gone before the owner's other children, so that no step reaches a value that no longer exists.
AnimatedValue::~AnimatedValue() { delete m_animation; }

bool AnimatedValue::isRunning() const { return m_animation && m_animation->state() == QAbstractAnimation::Running; }

void AnimatedValue::animateTo(double target)
{
    if (!Animations::areEnabled() || !m_owner->isVisible()) {
        jumpTo(target);
        return;
    }
    m_animation->stop();
    reconfigure(1, m_value, target);
    // The owner sees the starting point before the first frame, so a fade never flashes its end state.
    changed();
    m_animation->start();
}

void AnimatedValue::jumpTo(double target)
{
    m_animation->stop();
    m_value = target;
    changed();
}

void AnimatedValue::reconfigure(int loopCount, double from, double to)
{
    // A finished animation still stands at its end: changing its values would report the new end value at
    // once, a jump before the easing starts from `from`.
    const QSignalBlocker quiet(m_animation);
    m_animation->setLoopCount(loopCount);
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
}

void AnimatedValue::changed()
{
    m_owner->update();
    if (m_onChange)
        m_onChange(m_value);
}

void AnimatedValue::loop(double from, double to, double still)
{
    if (!Animations::areEnabled()) {
        jumpTo(still);
        return;
    }
    m_animation->stop();
    reconfigure(-1, from, to);
    m_value = from;
    changed();
    m_animation->start();
}

} // namespace virodo
