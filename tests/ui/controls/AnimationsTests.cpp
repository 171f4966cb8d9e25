#include "RuvaviRA/ui/controls/Animations.h"

#include <vector>

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

namespace virodo {
namespace {

// An eased value turned back after it has arrived must leave from where it stands, never jump to the new
// target first.
TEST(AnimatedValueTest, ASecondRunStartsFromWhereTheFirstEnded)
{
    Animations::setEnabled(true);
    QWidget owner;
    owner.show();
    AnimatedValue value(&owner, 0, std::chrono::milliseconds(40), QEasingCurve::Linear);
    std::vector<double> reported;
    value.setOnChange([&](double v) { reported.push_back(v); });

    value.animateTo(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return value.value() == 1; }, 5000));
    reported.clear();
    value.animateTo(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return value.value() == 0; }, 5000));

    ASSERT_FALSE(reported.empty());
    EXPECT_GT(reported.front(), 0.5) << "the first step of the way back";
    for (std::size_t i = 1; i < reported.size(); ++i)
        EXPECT_LE(reported[i], reported[i - 1]) << "step " << i;
    Animations::setEnabled(false);
}

} // namespace
} // namespace virodo
