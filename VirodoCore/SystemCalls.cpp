#include "VirodoCore/SystemCalls.h"

#include <atomic>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/SystemCalls_p.h"

namespace virodo::detail {
namespace {

std::atomic<SystemCallFault> g_fault{nullptr};

} // namespace

void setSystemCallFault(SystemCallFault fault) { g_fault.store(fault); }

} // namespace virodo::detail

namespace virodo::SystemCalls {
namespace {

// The errno a test has the call fail with; 0 in the field.
int injectedFault(detail::SystemCall call, const std::filesystem::path& path, const std::filesystem::path& other = {})
{
    const auto fault = detail::g_fault.load(std::memory_order_relaxed);
    return fault ? fault(call, path, other) : 0;
}

} // namespace

std::error_code lastError() { return {errno, std::generic_category()}; }

void throwFileError(const char* what, const std::filesystem::path& path) { throwFileError(what, path, lastError()); }

void throwFileError(const char* what, const std::filesystem::path& path, std::error_code error)
{
    throw std::filesystem::filesystem_error(what, path, error);
}

void throwFileError(const char* what, const std::filesystem::path& path, const std::filesystem::path& other,
                    std::error_code error)
{
    throw std::filesystem::filesystem_error(what, path, other, error);
}

ssize_t readSome(int fd, void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

std::error_code writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return lastError();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void syncFolder(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder.empty() ? "." : folder;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen())
        throwFileError("cannot sync the folder", path);
    syncFolder(fd.get(), path);
}

void syncFolder(int fd, const std::filesystem::path& folder)
{
    const int fault = injectedFault(detail::SystemCall::syncFolder, folder);
    if (fault != 0)
        errno = fault;
    if ((fault != 0 || ::fsync(fd) != 0) && errno != EINVAL && errno != ENOTSUP)
        throwFileError("cannot sync the folder", folder);
}

void createFolders(const std::filesystem::path& folder, mode_t mode)
{
    // The missing ones, deepest first.
    std::vector<std::filesystem::path> missing;
    for (auto path = folder.lexically_normal(); !path.empty(); path = path.parent_path()) {
        if (!path.has_filename())
            path = path.parent_path();
        struct stat info { };
        if (::stat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throwFileError("cannot create the folder", folder, path,
                               std::make_error_code(std::errc::not_a_directory));
            break;
        }
        if (errno != ENOENT)
            throwFileError("cannot create the folder", folder, path, lastError());
        missing.push_back(path);
        if (!path.has_relative_path() || path.parent_path() == path)
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
            throwFileError("cannot create the folder", folder, *it, lastError());
        // Another thread or process may have made it meanwhile; then it must still be a folder.
        struct stat info { };
        if (::stat(it->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throwFileError("cannot create the folder", folder, *it, std::make_error_code(std::errc::not_a_directory));
        syncFolder(it->parent_path());
    }
}

int renameWithFlags(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags)
{
    if (const int fault = injectedFault(detail::SystemCall::rename, from, to)) {
        errno = fault;
        return -1;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
#else
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
#endif
}

} // namespace virodo::SystemCalls
