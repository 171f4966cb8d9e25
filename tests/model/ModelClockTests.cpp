/*
 * Checks the timers of the clock the live model uses, which fire once on the main thread unless
 * their handle is dropped first, and that a model destroyed while its requests are held at the
 * fake service still finishes its pending refresh.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "ModelFixture.h"

namespace virodo::testing {
namespace {

using namespace std::chrono_literals;

TEST(ModelClockTest, SystemTimersRunOnceOnTheMainThreadUnlessDroppedFirst)
{
    const auto clock = ModelClock::system();
    int ran = 0;
    int dropped = 0;
    auto timer = clock->after(5ms, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++ran;
    });
    // Resetting the handle at once must cancel the 1 ms timer before any event runs, so `dropped`
    // stays at zero.
    clock->after(1ms, [&] { ++dropped; }).reset();
    ASSERT_TRUE(processUntil([&] { return ran == 1; }));
    // A further 20 ms of real time gives the 5 ms timer a chance to fire twice.
    const auto later = clock->now() + 20ms;
    processUntil([&] { return clock->now() >= later; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dropped, 0);
}

class AppModelLifetimeTest : public ModelTest { };

TEST_F(AppModelLifetimeTest, AModelGoesAwayWhileItsRequestsAreHeld)
{
    serveLibrary();
    signIn();
    service.addFault("v1/products", Fault::held());
    service.addFault("v1/entitlements", Fault::held());
    auto reload = model->refresh();
    ASSERT_TRUE(heldAt("v1/products"));
    ASSERT_TRUE(heldAt("v1/entitlements"));
    audit.reset();
    // Its requests are cancelled rather than waited for: the service never answers them.
    model.reset();
    EXPECT_TRUE(reload.isFinished());
}

} // namespace
} // namespace virodo::testing
