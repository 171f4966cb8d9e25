/*
 * Runs the development server executable as a child process and gathers what it writes. Its
 * standard output and standard error each come through a pipe to a reader thread, which appends to
 * a string under one mutex and wakes one condition variable. Each wait on that condition variable
 * checks its condition over those strings and over the count of open streams, so it also ends once
 * both pipes close. waitForExit records the exit status; when none is recorded, the destructor
 * sends SIGTERM and then SIGKILL before joining the readers.
 */
#include "support/DevelopmentServer.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VirodoCore/FileDescriptor.h"

extern char** environ;

namespace virodo::testing {
namespace {

constexpr std::string_view kListening = "listening on ";

} // namespace

std::filesystem::path DevelopmentServer::executable() { return VIRODO_DEV_SERVER_EXECUTABLE; }

// "--port" "0" asks the server for a free port. If waitUntilListening throws here, the delegated
// constructor has already finished, so the destructor still runs and stops the child.
DevelopmentServer::DevelopmentServer() : DevelopmentServer(std::vector<std::string>{"--port", "0"})
{
    waitUntilListening();
}

DevelopmentServer::DevelopmentServer(const std::vector<std::string>& arguments)
{
    int outputPipe[2], errorPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child except as its duplicated standard output and
    // error, whose new descriptors dup2 leaves open across exec.
    if (::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    // Shared ownership lets each reader thread's lambda keep its read end for as long as it reads.
    const auto outputRead = std::make_shared<FileDescriptor>(outputPipe[0]);
    FileDescriptor outputWrite(outputPipe[1]);
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    const auto errorRead = std::make_shared<FileDescriptor>(errorPipe[0]);
    FileDescriptor errorWrite(errorPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorWrite.get(), STDERR_FILENO);
    // The test process may block or ignore signals that the server must take as usual.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn applies neither the mask nor the default set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = executable().string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&m_pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "cannot start " + path);

    // Only the child may hold the writing ends, so that the readers see the end of its output.
    outputWrite.close();
    errorWrite.close();
    // Set before either reader starts. Each reader lowers it once, at end of file or on a read
    // error, so zero means both streams have ended.
    m_openStreams = 2;
    m_outputReader = std::thread([this, outputRead] { readInto(outputRead->get(), m_output); });
    m_errorReader = std::thread([this, errorRead] { readInto(errorRead->get(), m_errors); });
}

DevelopmentServer::~DevelopmentServer()
{
    // Once waitForExit has reaped the child, its pid may belong to another process, so nothing is
    // signalled.
    if (!m_status) {
        signal(SIGTERM);
        if (!waitForExit()) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // Each reader ends only at end of file or a read error, so these joins come after the child is
    // gone.
    m_outputReader.join();
    m_errorReader.join();
}

void DevelopmentServer::readInto(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        // The read happens outside the lock, so waiters are not blocked while a reader waits for
        // data; an interrupted read is retried.
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(m_mutex);
        if (got <= 0) {
            --m_openStreams;
            m_changed.notify_all();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        m_changed.notify_all();
    }
}

std::string DevelopmentServer::baseURL() const
{
    const auto output = this->output();
    const auto start = output.find(kListening);
    if (start == std::string::npos)
        return {};
    const auto end = output.find('\n', start);
    if (end == std::string::npos)
        return {};
    return output.substr(start + kListening.size(), end - start - kListening.size());
}

std::string DevelopmentServer::output() const
{
    std::lock_guard lock(m_mutex);
    return m_output;
}

std::string DevelopmentServer::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

std::string DevelopmentServer::errorLines() const
{
    std::unique_lock lock(m_mutex);
    // Returns the whole standard-error text, which may end in a partial line. It returns once any
    // newline arrives, both streams end, or the time-out passes.
    m_changed.wait_for(lock, timeout, [&] { return m_errors.find('\n') != std::string::npos || m_openStreams == 0; });
    return m_errors;
}

void DevelopmentServer::waitUntilListening() const
{
    if (!waitForLine(kListening)) {
        const auto output = this->output(), errors = this->errors();
        throw std::runtime_error("the development server did not start: " + output + errors);
    }
}

std::optional<std::string> DevelopmentServer::waitForLine(std::string_view text) const
{
    std::unique_lock lock(m_mutex);
    std::optional<std::string> found;
    m_changed.wait_for(lock, timeout, [&] {
        std::size_t start = 0;
        // Each check rescans complete lines from the start. Text after the last newline is looked
        // at only once its newline arrives, and the line returned has no newline.
        for (auto end = m_output.find('\n'); end != std::string::npos; end = m_output.find('\n', start)) {
            const auto line = m_output.substr(start, end - start);
            if (line.find(text) != std::string::npos) {
                found = line;
                return true;
            }
            start = end + 1;
        }
        return m_openStreams == 0;
    });
    return found;
}

std::string DevelopmentServer::publishNewReleases()
{
    // Only output written after this point counts, so a "Published" line from an earlier call is
    // not taken again.
    const auto before = output().size();
    signal(SIGUSR1);
    std::unique_lock lock(m_mutex);
    std::string line;
    m_changed.wait_for(lock, timeout, [&] {
        const auto start = m_output.find("Published", before);
        const auto end = start == std::string::npos ? start : m_output.find('\n', start);
        if (end != std::string::npos)
            line = m_output.substr(start, end - start);
        return !line.empty() || m_openStreams == 0;
    });
    if (line.empty())
        throw std::runtime_error("the development server published nothing: " + m_output + m_errors);
    return line;
}

void DevelopmentServer::signal(int signal) const
{
    if (!m_status)
        ::kill(m_pid, signal);
}

std::optional<int> DevelopmentServer::waitForExit()
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const auto ended = ::waitpid(m_pid, &status, WNOHANG);
        // Example: a child ended by SIGTERM (15) gives 143; one that exits with 3 gives 3. An
        // interrupted waitpid falls through to the sleep and is tried again.
        if (ended == m_pid)
            m_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        else if (ended < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What it wrote last is read by the time its end is reported.
    std::unique_lock lock(m_mutex);
    // After the exit, waits until the same deadline for both readers to reach end of file, so
    // output() then holds everything the child wrote. After a time-out m_status is empty and this
    // returns at once.
    m_changed.wait_until(lock, deadline, [&] { return !m_status || m_openStreams == 0; });
    return m_status;
}

} // namespace virodo::testing
