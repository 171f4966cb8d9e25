#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>

class QWidget;

namespace virodo {

// One switch for every animation of the windows: with it off, each animated value takes its new target at
// once, so that tests and captures see end states without waiting.
struct Animations {
    static bool areEnabled();
    static void setEnabled(bool enabled);
};

// A number that eases towards its targets and repaints its owner at each step: the one small animation
// member of a control. It belongs to the owner's thread and lives no longer than the owner.
class AnimatedValue {
public:
    AnimatedValue(QWidget* owner, double initial, std::chrono::milliseconds duration, QEasingCurve::Type curve);
    ~AnimatedValue();
    AnimatedValue(const AnimatedValue&) = delete;
    AnimatedValue& operator=(const AnimatedValue&) = delete;

    double value() const { return m_value; }
    // Whether it is on its way: easing or looping.
    bool isRunning() const;
    // Called after every change of the value, beside the owner's repaint.
    void setOnChange(std::function<void(double value)> onChange) { m_onChange = std::move(onChange); }

    // Eases from the current value to `target`; at once when animations are off.
    void animateTo(double target);
    // Takes `target` at once.
    void jumpTo(double target);
    // Sweeps from `from` to `to` again and again, never reversing; holds `still` when animations are off.
    void loop(double from, double to, double still);

private:
    QWidget* m_owner;
    QPointer<QVariantAnimation> m_animation;
    double m_value;
    std::function<void(double value)> m_onChange;

    void reconfigure(int loopCount, double from, double to);
    void changed();
};

} // namespace virodo
