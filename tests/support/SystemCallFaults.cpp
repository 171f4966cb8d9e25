/*
 * Installs a process-wide fault callback for the core's system calls. The callback lives in a
 * file-scope object that askFault forwards to; the constructor stores it before hooking, and the
 * destructor unhooks before clearing it. FolderSyncLog builds on it: it records each folder sync
 * under a mutex and fails the one chosen path.
 */
#include "support/SystemCallFaults.h"

#include <cerrno>
#include <utility>

namespace virodo::testing {
namespace {

// Only one fault can be installed at a time: a second SystemCallFaults replaces this object.
SystemCallFaults::Fault g_fault;

int askFault(detail::SystemCall call, const std::filesystem::path& path, const std::filesystem::path& other)
{
    return g_fault(call, path, other);
}

} // namespace

SystemCallFaults::SystemCallFaults(Fault fault)
{
    g_fault = std::move(fault);
    detail::setSystemCallFault(askFault);
}

SystemCallFaults::~SystemCallFaults()
{
    // Unhooked before the callback is emptied, so no call from the core reaches an empty function.
    detail::setSystemCallFault(nullptr);
    g_fault = nullptr;
}

bool SystemCallFaults::isWithin(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    // Compared by spelling only: "/a/b/c" within "/a/b" gives "c", true; "/a/x" gives "../x",
    // false; "/a/b" itself gives ".", true.
    return !relative.empty() && *relative.begin() != "..";
}

// m_faults is declared after the mutex and the log, so the hook is installed after they exist and
// removed before they go.
FolderSyncLog::FolderSyncLog(std::filesystem::path failing)
    : m_faults([this, failing = std::move(failing)](detail::SystemCall call, const std::filesystem::path& path,
                                                    const std::filesystem::path&) {
        if (call != detail::SystemCall::syncFolder)
            return 0;
        // The core may sync from several threads at once.
        const std::lock_guard lock(m_mutex);
        m_synced.push_back(path);
        // An empty `failing` fails nothing; otherwise only an exact match of the path fails.
        return !failing.empty() && path == failing ? EIO : 0;
    })
{
}

std::vector<std::filesystem::path> FolderSyncLog::synced() const
{
    const std::lock_guard lock(m_mutex);
    return m_synced;
}

} // namespace virodo::testing
