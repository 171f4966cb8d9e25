/*
 * Checks, for each setting of the global animation switch, that an activity indicator is hidden
 * and still when idle, shows when spinning, and that its turn advances only with animations on.
 */
#include "RuvaviRA/ui/controls/ActivityIndicator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include "RuvaviRA/ui/controls/Animations.h"

namespace virodo {
namespace {

// The indicator shows only while spinning and turns only while animations are on: off, it stands still and
// runs no animation at all.
TEST(ActivityIndicatorTest, TurnsWhileSpinningOnlyWithAnimationsOn)
{
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animations on" : "animations off");
        Animations::setEnabled(animated);
        // Switches animations back off at the end of each pass, even when an assertion returns
        // early, so no later test inherits them on.
        const auto restore = qScopeGuard([] { Animations::setEnabled(false); });
        QWidget window;
        window.show();
        // Owned by the window, so it is deleted with it at the end of each pass.
        auto* indicator = new ActivityIndicator(ActivityIndicator::Look::row, &window);
        EXPECT_FALSE(indicator->isVisible());
        EXPECT_FALSE(indicator->isTurning());

        indicator->setSpinning(true);
        EXPECT_TRUE(indicator->isVisible());
        EXPECT_EQ(indicator->isTurning(), animated);
        const double start = indicator->turn();
        if (animated) {
            // Waits up to five seconds for the turn to move off its starting value.
            EXPECT_TRUE(QTest::qWaitFor([&] { return indicator->turn() != start; }, 5000)) << "the arc goes round";
        } else {
            // Gives any pending animation one round of events to run before checking that nothing
            // moved.
            QCoreApplication::processEvents();
            EXPECT_EQ(indicator->turn(), start) << "the arc stands still";
        }

        indicator->setSpinning(false);
        EXPECT_FALSE(indicator->isVisible());
        EXPECT_FALSE(indicator->isTurning()) << "an idle indicator keeps nothing running";
    }
}

} // namespace
} // namespace virodo
