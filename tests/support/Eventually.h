#pragma once

#include <chrono>
#include <thread>

namespace virodo::testing {

// Whether `condition` holds within `timeout`, looked at every millisecond: for a state that another
// thread reaches with nothing to wait on, never to let time pass.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace virodo::testing
