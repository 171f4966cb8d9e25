/*
 * Runs each measured program through the separate launcher executable and reduces the runs to
 * figures. Launcher::run spawns the launcher with a result file and the program's arguments, with
 * standard input from /dev/null and standard output sent to a file. It waits for the launcher,
 * then reads the seconds, peak resident bytes and program wait status that the launcher wrote.
 * summarise keeps the median time and the highest peak, and the formatters turn figures into text
 * for rows. Every run of one Launcher removes and rewrites the same result file, so its runs must
 * go one at a time.
 */
#include "Measurement.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace virodo::bench {
namespace {

// Joins the arguments with single spaces and no quoting, which is enough for error texts.
std::string commandLine(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

// The posix_spawn functions return an error number instead of setting errno, so that number is
// passed in directly.
void check(int error, const char* what)
{
    if (error != 0)
        throw std::system_error(error, std::system_category(), what);
}

// Copying is deleted because each copy would destroy the same action list again.
class FileActions {
public:
    FileActions() { check(::posix_spawn_file_actions_init(&m_actions), "posix_spawn_file_actions_init"); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // The target descriptor is opened in the child before the program starts, and mode 0644
    // matters only when O_CREAT creates the file.
    void open(int target, const char* path, int flags)
    {
        check(::posix_spawn_file_actions_addopen(&m_actions, target, path, flags, 0644),
              "posix_spawn_file_actions_addopen");
    }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// The exit status of the process, 128 + the signal when a signal ended it.
int exitStatus(int status)
{
    // A signal gives 128 plus its number, so SIGKILL (9) gives 137; any other status is returned
    // raw.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
}

} // namespace

Launcher::Launcher(std::filesystem::path launcher, const std::filesystem::path& scratch)
    : m_launcher(std::move(launcher)), m_result(scratch / "launcher-result.txt")
{
}

Run Launcher::run(const std::vector<std::string>& arguments, const std::filesystem::path& standardOutput) const
{
    // The argv is the launcher, then the result file, then the program and its arguments, matching
    // the launcher's usage.
    std::vector<std::string> command{m_launcher.string(), m_result.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (auto& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    FileActions actions;
    actions.open(0, "/dev/null", O_RDONLY);
    actions.open(1, standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    // Removing the old result keeps a launcher that writes none from leaving the previous run's
    // figures to be read.
    std::filesystem::remove(m_result);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (error != 0)
        throw std::runtime_error("cannot launch " + m_launcher.string() + ": "
                                 + std::generic_category().message(error));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::system_category(), "waitpid");
    }
    // Statuses 2 and 125–127 are the launcher's own failures; the program's status is checked
    // separately below.
    if (exitStatus(status) != 0)
        throw std::runtime_error("cannot run " + commandLine(arguments) + " (launcher status "
                                 + std::to_string(exitStatus(status)) + ")");

    Run run;
    int programStatus = -1;
    std::ifstream result(m_result);
    if (!(result >> run.seconds >> run.peakResidentBytes >> programStatus))
        throw std::runtime_error("the launcher left no result for " + commandLine(arguments));
    if (exitStatus(programStatus) != 0)
        throw std::runtime_error(commandLine(arguments) + " failed (status " + std::to_string(exitStatus(programStatus))
                                 + ")");
    return run;
}

Summary summarise(const std::vector<Run>& runs)
{
    std::vector<double> seconds;
    Summary summary;
    for (const auto& run : runs) {
        seconds.push_back(run.seconds);
        summary.peakResidentBytes = std::max(summary.peakResidentBytes, run.peakResidentBytes);
    }
    summary.seconds = median(std::move(seconds));
    return summary;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    // For example, {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string fixed(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

std::string durationText(double seconds)
{
    // For example, 0.0004 gives "400.0 µs", 0.25 gives "250.0 ms" and 2.5 gives "2.50 s".
    if (seconds < 0.001)
        return fixed(seconds * 1e6, 1) + " µs";
    if (seconds < 1)
        return fixed(seconds * 1e3, 1) + " ms";
    return fixed(seconds, 2) + " s";
}

} // namespace virodo::bench
