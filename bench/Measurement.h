#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace virodo::bench {

// One run of a program in a process of its own, so that its memory is its own and nothing else's.
struct Run {
    // From the launch to the end of the process, start-up included, as for any tool a user would run.
    double seconds = 0;
    // The process's peak resident memory, or that of a tool it ran and waited for when that was larger.
    std::int64_t peakResidentBytes = 0;
};

// Runs programs one at a time through the static launcher beside the bench (virodo_bench_launcher).
class Launcher {
public:
    // `scratch` holds the launcher's result file.
    Launcher(std::filesystem::path launcher, const std::filesystem::path& scratch);

    // Runs `arguments` (the program is looked up on PATH), its standard input the null device, its
    // standard output into `standardOutput`, its standard error the bench's own. Throws
    // std::runtime_error naming the command when it cannot be launched or ends with anything but status 0.
    Run run(const std::vector<std::string>& arguments, const std::filesystem::path& standardOutput = "/dev/null") const;

private:
    std::filesystem::path m_launcher;
    std::filesystem::path m_result;
};

// What the runs of one side come to: the median time and the largest peak.
struct Summary {
    double seconds = 0;
    std::int64_t peakResidentBytes = 0;
};
Summary summarise(const std::vector<Run>& runs);

double median(std::vector<double> values);

// One line of the table; `theirs` and the ratio are absent where no tool compares.
struct Row {
    std::string scenario;
    std::string ours;
    std::string theirs = "-";
    std::string ratio = "-";
    std::string oursPeak = "-";
    std::string theirsPeak = "-";
};

std::string fixed(double value, int digits);
// Seconds in µs, ms or s, whichever reads best.
std::string durationText(double seconds);

// The wall time of `work` in seconds, on the monotonic clock.
template <typename Work>
double secondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace virodo::bench
