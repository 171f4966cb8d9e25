#include "VirodoCore/OperationLock.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "VirodoCore/SystemCalls.h"

namespace virodo {
namespace {

// flock belongs to an open file description: a second open in this process would contend with the
// first, so the process opens each lock file once and counts its holders.
struct Held {
    int fd = -1;
    int holders = 0;
};

std::mutex g_mutex;
std::map<std::filesystem::path, Held> g_held;

} // namespace

std::optional<OperationLock> OperationLock::tryTake(const std::filesystem::path& file)
{
    const std::lock_guard lock(g_mutex);
    auto& held = g_held[file];
    if (held.holders == 0) {
        if (!file.parent_path().empty())
            SystemCalls::createFolders(file.parent_path());
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            g_held.erase(file);
            SystemCalls::throwFileError("cannot open the lock", file);
        }
        int result = 0;
        while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
        if (result != 0) {
            const auto error = SystemCalls::lastError();
            ::close(fd);
            g_held.erase(file);
            if (error == std::errc::operation_would_block)
                return std::nullopt;
            SystemCalls::throwFileError("cannot take the lock", file, error);
        }
        held.fd = fd;
    }
    ++held.holders;
    return OperationLock(file);
}

OperationLock::OperationLock(OperationLock&& other) noexcept : m_file(std::exchange(other.m_file, {})) { }

OperationLock::~OperationLock()
{
    if (m_file.empty())
        return;
    const std::lock_guard lock(g_mutex);
    const auto found = g_held.find(m_file);
    if (found == g_held.end() || --found->second.holders > 0)
        return;
    // Closing the only description releases the lock.
    ::close(found->second.fd);
    g_held.erase(found);
}

bool OperationLock::isSoleHolder() const
{
    const std::lock_guard lock(g_mutex);
    const auto found = g_held.find(m_file);
    return found != g_held.end() && found->second.holders == 1;
}

} // namespace virodo
