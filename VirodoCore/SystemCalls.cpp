/*
 * Wraps POSIX read, write, open and fsync so that failure arrives as a std::error_code or a
 * std::filesystem::filesystem_error, and calls interrupted by a signal are retried. syncFolder
 * first calls an optional hook, stored atomically by setSyncFolderHook, and then fsyncs the
 * folder.
 */
#include "VirodoCore/SystemCalls.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "VirodoCore/FileDescriptor.h"

namespace virodo::SystemCalls {
namespace {

std::atomic<SyncFolderHook>& syncFolderHook()
{
    static std::atomic<SyncFolderHook> hook{nullptr};
    return hook;
}

} // namespace

// Reads errno at the moment it is called, so it must come before any other call that can change
// errno.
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

// Retries only on EINTR. Returns 0 at end of file and -1, with errno set, for any other failure.
ssize_t readSome(int fd, void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

// Loops over short writes: if a 10-byte write reports 4, the remaining 6 bytes are written next.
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
    if (const auto hook = syncFolderHook().load(std::memory_order_relaxed))
        hook(folder);
    // An empty path means the current folder. O_DIRECTORY makes opening anything else fail, and a
    // failed open or fsync is not reported.
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen())
        ::fsync(fd.get());
}

void setSyncFolderHook(SyncFolderHook hook) { syncFolderHook().store(hook); }

} // namespace virodo::SystemCalls
