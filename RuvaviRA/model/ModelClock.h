#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "VirodoCore/Encoding.h"

namespace virodo {

// The model's sense of time: the wall clock for the instants it records and compares, and one-shot
// timers on the main thread. Tests put a clock of their own in its place and move time by hand.
class ModelClock {
public:
    // A scheduled action; destroying it before it is due means the action never runs.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~ModelClock() = default;

    virtual Timestamp now() const = 0;
    // Runs `action` once on the main thread after `delay` (monotonic time); call on the main thread.
    [[nodiscard]] virtual std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                                       std::function<void()> action) = 0;

    // The system's clocks and Qt's timers.
    static std::shared_ptr<ModelClock> system();
};

} // namespace virodo
