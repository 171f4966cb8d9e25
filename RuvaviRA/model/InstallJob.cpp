/*
 * Turns an install job's stage into what the views show: a fraction for the progress bar, a label,
 * and whether cancelling is offered. It also prints jobs and stages for logs and test failures.
 * The download's bytes fill the bar up to 0.85, and verifying and installing sit at fixed points
 * above that, so each later stage sits higher on the bar.
 */
#include "RuvaviRA/model/InstallJob.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace virodo {

namespace {

// Wide enough for 200 × any byte count.
__extension__ using WideCount = unsigned __int128;

// Share of the bar that each stage reaches; the download fills the first 85 %.
constexpr double downloadShare = 0.85;
constexpr double verifyingFraction = 0.88;
constexpr double installingFraction = 0.93;

// received ÷ total as a whole percentage, halves away from zero, computed on the counts themselves so
// that no floating-point error moves a half (995 of 1,000 reads 100). Capped at 100.
std::int64_t wholePercent(std::int64_t received, std::int64_t total)
{
    // Callers pass a total of at least 1. A received count below 0 or above the total is pulled
    // into range first, and that is what caps the result at 100.
    const auto clamped = static_cast<WideCount>(std::clamp<std::int64_t>(received, 0, total));
    const auto denominator = static_cast<WideCount>(total);
    // This is floor(100 × received ÷ total + ½) in integers. For 43 of 100: (8600 + 100) ÷ 200 =
    // 43. For 25 of 1,000: (5000 + 1000) ÷ 2000 = 3.
    return static_cast<std::int64_t>((clamped * 200 + denominator) / (denominator * 2));
}

} // namespace

std::optional<double> InstallJob::fraction() const
{
    switch (stage.kind()) {
    case Stage::Kind::preparing:
        return 0.0;
    case Stage::Kind::downloading:
        // The download's own fraction is scaled by the download share, so a fraction of 0.5 puts
        // the bar at 0.425.
        if (const auto ratio = stage.progress().fraction())
            return downloadShare * *ratio;
        return std::nullopt;
    case Stage::Kind::verifying:
        return verifyingFraction;
    case Stage::Kind::installing:
        return installingFraction;
    }
    // Reached only by a kind value outside the enumerators.
    return std::nullopt;
}

bool InstallJob::isCancellable() const
{
    return stage.kind() == Stage::Kind::preparing || stage.kind() == Stage::Kind::downloading;
}

std::string InstallJob::label() const
{
    switch (stage.kind()) {
    case Stage::Kind::preparing:
        return "Preparing\u2026";
    case Stage::Kind::downloading: {
        const auto& progress = stage.progress();
        // An unknown total, or one below 1, shows no percentage. This also keeps wholePercent from
        // dividing by zero.
        if (!progress.total || *progress.total < 1)
            return "Downloading\u2026";
        return "Downloading " + std::to_string(wholePercent(progress.received, *progress.total)) + " %";
    }
    case Stage::Kind::verifying:
        return "Verifying\u2026";
    case Stage::Kind::installing:
        // `isUpdate` changes only this label; every other stage reads the same for installs and
        // updates.
        return isUpdate ? "Updating\u2026" : "Installing\u2026";
    }
    return {};
}

std::ostream& operator<<(std::ostream& stream, const InstallJob::Stage& stage)
{
    switch (stage.kind()) {
    case InstallJob::Stage::Kind::downloading:
        // The byte counts are printed by the progress type's own stream operator.
        return stream << "downloading(" << stage.progress() << ")";
    case InstallJob::Stage::Kind::preparing:
        return stream << "preparing";
    case InstallJob::Stage::Kind::verifying:
        return stream << "verifying";
    case InstallJob::Stage::Kind::installing:
        return stream << "installing";
    }
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const InstallJob& job)
{
    return stream << "InstallJob(" << job.productId << " " << job.version << (job.isUpdate ? " update " : " ")
                  << job.stage << ")";
}

} // namespace virodo
