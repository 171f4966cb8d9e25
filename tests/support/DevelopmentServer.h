#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace virodo::testing {

// The development server program (devserver/) run as a child process, for tests of the real program
// and of the application against it. Its output is collected as it comes; it is stopped with SIGTERM
// and waited for when this object goes, so no test leaves one running.
class DevelopmentServer {
public:
    static constexpr std::chrono::seconds timeout{60};

    // On a free port of 127.0.0.1, ready: waits until it says where it listens. Throws
    // std::runtime_error with what it wrote when it ends or stays silent instead.
    DevelopmentServer();
    // With these arguments, without waiting for anything.
    explicit DevelopmentServer(const std::vector<std::string>& arguments);
    ~DevelopmentServer();
    DevelopmentServer(const DevelopmentServer&) = delete;
    DevelopmentServer& operator=(const DevelopmentServer&) = delete;

    static std::filesystem::path executable();

    // "http://127.0.0.1:<port>", read from its first line; empty before it has said it.
    std::string baseURL() const;
    // What it wrote so far to standard output and to standard error.
    std::string output() const;
    std::string errors() const;
    // What it wrote to standard error once that holds a whole line, waiting for one: the two streams are
    // read apart, so a line written before one on standard output may come in after it.
    std::string errorLines() const;

    // Waits until it says where it listens. Throws std::runtime_error with what it wrote when it ends or
    // stays silent instead.
    void waitUntilListening() const;
    // The first line of standard output containing `text`, waiting for it; nothing when the server ends
    // or the time-out passes first.
    std::optional<std::string> waitForLine(std::string_view text) const;
    // Asks it (SIGUSR1) to publish a newer release of every released product and waits until it says it
    // has; the line it wrote ("Published <name> <version>, …").
    std::string publishNewReleases();

    void signal(int signal) const;
    // Waits for the end; the exit status (128 + the signal when a signal ended it), nothing after the
    // time-out.
    std::optional<int> waitForExit();

private:
    void readInto(int fd, std::string& text);

    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::thread m_outputReader;
    std::thread m_errorReader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_output;
    std::string m_errors;
    int m_openStreams = 0;
};

} // namespace virodo::testing
