/*
 * Tests what InstallJob derives from its stage (the label, the progress fraction and whether it
 * can be cancelled) and how jobs compare for equality. The cases are table-driven and need no
 * model or I/O. Their fractions show the scale used: downloading fills 0 to 0.85, verifying sits
 * at 0.88 and installing at 0.93.
 */
#include "RuvaviRA/model/InstallJob.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace virodo {
namespace {

using Stage = InstallJob::Stage;

// Every job here has the same product and version; only the stage and isUpdate vary.
InstallJob job(Stage stage, bool isUpdate = false) { return InstallJob{"delay", "1.2.0", isUpdate, stage}; }

Stage downloading(std::int64_t received, std::optional<std::int64_t> total)
{
    return Stage::downloading(DownloadProgress{received, total});
}

TEST(InstallJobTest, DerivesLabelFractionAndCancellability)
{
    constexpr auto maxCount = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        InstallJob job;
        std::string label;
        std::optional<double> fraction;
        bool isCancellable;
    };
    // Percent labels round half up. For example, 5 of 1000 is 0.5 % and reads 1 %, with a fraction
    // of 0.85 × 0.005 = 0.00425. A received count above the total is capped at 100 % and 0.85.
    // maxCount / 2 of maxCount must read 50 %, even though received × 100 would overflow int64. A
    // total that is unknown, zero or negative gives a plain label and no fraction.
    const Case cases[] = {
        {"preparing", job(Stage::preparing()), "Preparing\u2026", 0.0, true},
        {"nothing received", job(downloading(0, 1000)), "Downloading 0 %", 0.0, true},
        {"just under a half percent", job(downloading(4, 1000)), "Downloading 0 %", 0.0034, true},
        {"a half percent rounds up", job(downloading(5, 1000)), "Downloading 1 %", 0.00425, true},
        {"42.5 % rounds up", job(downloading(425, 1000)), "Downloading 43 %", 0.36125, true},
        {"99.5 % rounds up", job(downloading(995, 1000)), "Downloading 100 %", 0.84575, true},
        {"99.4 % stays", job(downloading(994, 1000)), "Downloading 99 %", 0.8449, true},
        {"a third", job(downloading(1, 3)), "Downloading 33 %", 0.85 / 3, true},
        {"more than announced", job(downloading(1200, 1000)), "Downloading 100 %", 0.85, true},
        {"huge counts", job(downloading(maxCount / 2, maxCount)), "Downloading 50 %", 0.425, true},
        {"total unknown", job(downloading(500, std::nullopt)), "Downloading\u2026", std::nullopt, true},
        {"total zero", job(downloading(0, 0)), "Downloading\u2026", std::nullopt, true},
        {"total negative", job(downloading(10, -1)), "Downloading\u2026", std::nullopt, true},
        {"verifying", job(Stage::verifying()), "Verifying\u2026", 0.88, false},
        {"installing", job(Stage::installing()), "Installing\u2026", 0.93, false},
        {"updating", job(Stage::installing(), true), "Updating\u2026", 0.93, false},
        {"verifying an update", job(Stage::verifying(), true), "Verifying\u2026", 0.88, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.job.label(), c.label);
        EXPECT_EQ(c.job.isCancellable(), c.isCancellable);
        // An ASSERT, so the fraction is only dereferenced when both sides have one.
        ASSERT_EQ(c.job.fraction().has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_NEAR(*c.job.fraction(), *c.fraction, 1e-12);
        }
    }
}

TEST(InstallJobTest, EqualOnlyWhenEveryFieldAndByteCountIs)
{
    const auto base = job(downloading(10, 100));
    EXPECT_EQ(base, job(downloading(10, 100)));

    auto otherProduct = base;
    otherProduct.productId = "reverb";
    auto otherVersion = base;
    otherVersion.version = "1.2.1";
    // Each entry differs from base in exactly one respect: product, version, isUpdate, received,
    // total, a known versus unknown total, or stage.
    const InstallJob differing[] = {
        otherProduct,
        otherVersion,
        job(downloading(10, 100), true),
        job(downloading(11, 100)),
        job(downloading(10, 101)),
        job(downloading(10, std::nullopt)),
        job(Stage::preparing()),
    };
    for (const auto& other : differing)
        EXPECT_NE(base, other) << other;

    EXPECT_EQ(Stage::verifying(), Stage::verifying());
    EXPECT_NE(Stage::verifying(), Stage::installing());
    EXPECT_NE(Stage::preparing(), Stage::downloading(DownloadProgress{}));
}

} // namespace
} // namespace virodo
