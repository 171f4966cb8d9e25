/*
 * Supplies the real clock: `now()` reads `currentTime()`, and `after()` returns a handle that owns
 * a single-shot, precise QTimer, so the handle's lifetime decides whether the action runs.
 */
#include "RuvaviRA/model/ModelClock.h"

#include <QTimer>

namespace virodo {
namespace {

class QtTimer final : public ModelClock::Timer {
public:
    QtTimer(std::chrono::milliseconds delay, std::function<void()> action)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The timer itself is the connection's context, so destroying the handle stops the timer
        // and drops the action. The action runs on the thread that created the timer.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(action));
        m_timer.start(delay);
    }

private:
    QTimer m_timer;
};

class SystemClock final : public ModelClock {
public:
    Timestamp now() const override { return currentTime(); }

    std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        return std::make_unique<QtTimer>(delay, std::move(action));
    }
};

} // namespace

std::shared_ptr<ModelClock> ModelClock::system() { return std::make_shared<SystemClock>(); }

} // namespace virodo
