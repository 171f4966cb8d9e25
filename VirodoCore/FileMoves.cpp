#include "VirodoCore/FileMoves.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/SystemCalls.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace virodo::FileMoves {
namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcFileMoves, "virodo.core.filemoves")

using SystemCalls::lastError;

// The move's outcome is decided by then; a folder left over is only clutter beside the destination.
void removeWorkFolder(const fs::path& folder)
{
    detail::crashPoint();
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
        qCWarning(lcFileMoves, "Could not remove the work folder %s: %s", folder.c_str(), error.message().c_str());
}

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, std::error_code error)
{
    throw fs::filesystem_error(what, from, to, error);
}

int renameWithFlags(const fs::path& from, const fs::path& to, unsigned flags)
{
    detail::crashPoint();
    return SystemCalls::renameWithFlags(from, to, flags);
}

// For file systems that refuse RENAME_NOREPLACE.
std::error_code renameCheckingFirst(const fs::path& from, const fs::path& to)
{
    struct stat source { };
    if (::lstat(from.c_str(), &source) != 0)
        return lastError();
    if (!S_ISDIR(source.st_mode)) {
        // link() never replaces, so a file needs no check.
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0)
                return {};
            const auto error = lastError();
            ::unlink(to.c_str());
            return error;
        }
        if (errno != EPERM && errno != EOPNOTSUPP)
            return lastError();
    }
    struct stat destination { };
    if (::lstat(to.c_str(), &destination) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT)
        return lastError();
    if (::rename(from.c_str(), to.c_str()) != 0)
        return lastError();
    return {};
}

std::error_code tryRename(const fs::path& from, const fs::path& to)
{
    if (renameWithFlags(from, to, RENAME_NOREPLACE) == 0)
        return {};
    if (errno == EINVAL || errno == ENOSYS)
        return renameCheckingFirst(from, to);
    return lastError();
}

// Set-user and set-group bits are not carried over to a copy that now belongs to whoever moves it.
constexpr mode_t kKeptModeBits = 0777 | S_ISVTX;

class TreeCopy {
public:
    explicit TreeCopy(const fs::path& destination) : m_destination(destination) { }

    // Folders keep owner access while the copy is built, moved into place or removed after a failure, since
    // permissions bind everyone but root; once the copy is in place at `root`, they get their own modes.
    // A folder that cannot be narrowed then merely stays open to its owner, so that is not a failure.
    void restrictFolders(const fs::path& root) const
    {
        for (const auto& [relative, mode] : m_restrictedFolders)
            ::chmod((relative.empty() ? root : root / relative).c_str(), mode);
    }

    void copy(const fs::path& from, const fs::path& to) { copy(from, to, {}); }

private:
    void copy(const fs::path& from, const fs::path& to, const fs::path& relative)
    {
        detail::crashPoint();
        struct stat info { };
        if (::lstat(from.c_str(), &info) != 0)
            fail(from);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            const auto target = fs::read_symlink(from, error);
            if (error)
                fail(from, error);
            if (::symlink(target.c_str(), to.c_str()) != 0)
                fail(from);
            if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
                fail(from);
        } else if (S_ISDIR(info.st_mode)) {
            if (::mkdir(to.c_str(), 0700) != 0)
                fail(from);
            std::error_code error;
            for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
                copy(it->path(), to / it->path().filename(), relative / it->path().filename());
            if (error)
                fail(from, error);
            // Last, since adding the children changed the folder's time.
            const mode_t mode = info.st_mode & kKeptModeBits;
            if (::chmod(to.c_str(), mode | S_IRWXU) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
                fail(from);
            if ((mode & S_IRWXU) != S_IRWXU)
                m_restrictedFolders.emplace_back(relative, mode);
        } else if (S_ISREG(info.st_mode)) {
            copyFile(from, to, info, times);
        } else {
            fail(from, std::make_error_code(std::errc::not_supported));
        }
    }

    void copyFile(const fs::path& from, const fs::path& to, const struct stat& info, const timespec (&times)[2])
    {
        FileDescriptor input(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!input.isOpen())
            fail(from);
        FileDescriptor output(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!output.isOpen())
            fail(from);
        if (m_buffer.empty())
            m_buffer.resize(1 << 20);
        while (true) {
            const ssize_t count = SystemCalls::readSome(input.get(), m_buffer.data(), m_buffer.size());
            if (count < 0)
                fail(from);
            if (count == 0)
                break;
            const std::string_view chunk(m_buffer.data(), static_cast<std::size_t>(count));
            if (const auto error = SystemCalls::writeAll(output.get(), chunk))
                fail(from, error);
        }
        // The source goes away once the move ends, so the copy must be on the disk by then.
        if (::fchmod(output.get(), info.st_mode & kKeptModeBits) != 0 || ::futimens(output.get(), times) != 0
            || ::fsync(output.get()) != 0 || output.close() != 0)
            fail(from);
    }

    [[noreturn]] void fail(const fs::path& item, std::error_code error) const
    {
        FileMoves::fail("cannot move across file systems", item, m_destination, error);
    }
    [[noreturn]] void fail(const fs::path& item) const { fail(item, lastError()); }

    fs::path m_destination;
    std::vector<char> m_buffer;
    // Deepest first, so that narrowing a folder never bars the way to the ones inside it.
    std::vector<std::pair<fs::path, mode_t>> m_restrictedFolders;
};

} // namespace

void removeTree(const fs::path& path, std::error_code& error)
{
    detail::crashPoint();
    fs::remove_all(path, error);
    if (error != std::errc::permission_denied)
        return;
    const std::function<void(const fs::path&)> openFolders = [&](const fs::path& item) {
        struct stat info { };
        if (::lstat(item.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        ::chmod(item.c_str(), (info.st_mode & kKeptModeBits) | S_IRWXU);
        std::error_code ignored;
        for (fs::directory_iterator it(item, ignored), end; !ignored && it != end; it.increment(ignored))
            openFolders(it->path());
    };
    openFolders(path);
    error.clear();
    fs::remove_all(path, error);
}

void renameWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (const auto error = tryRename(from, to))
        fail("cannot move", from, to, error);
}

void moveItem(const fs::path& from, const fs::path& to)
{
    const auto error = tryRename(from, to);
    if (error == std::errc::cross_device_link)
        moveByCopying(from, to);
    else if (error)
        fail("cannot move", from, to, error);
}

void moveByCopying(const fs::path& from, const fs::path& to)
{
    struct stat info { };
    if (::lstat(from.c_str(), &info) != 0)
        fail("cannot move", from, to, lastError());
    // A copy of what could never be placed would be wasted.
    if (::lstat(to.c_str(), &info) == 0)
        fail("cannot move", from, to, std::make_error_code(std::errc::file_exists));
    if (errno != ENOENT)
        fail("cannot move", from, to, lastError());

    // The copy grows in a private folder beside the destination: a failed copy is one folder to remove,
    // and the finished one appears under its name in one rename.
    auto pattern = (fs::absolute(to).parent_path() / ".virodo-move-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("cannot move", from, to, lastError());
    const fs::path workFolder = pattern;
    const auto copy = workFolder / "item";
    TreeCopy tree(to);
    try {
        tree.copy(from, copy);
        if (const auto error = tryRename(copy, to))
            fail("cannot move", from, to, error);
    } catch (...) {
        removeWorkFolder(workFolder);
        throw;
    }
    tree.restrictFolders(to);
    removeWorkFolder(workFolder);

    std::error_code error;
    removeTree(from, error);
    if (error)
        fail("copied, but cannot remove the original", from, to, error);
}

bool renamesBetween(const fs::path& from, const fs::path& to)
{
    // The kernel compares the two folders' mounts before it looks for the item, so renaming a name that
    // is in neither folder answers EXDEV across mounts and ENOENT within one, and changes nothing.
    static std::atomic<unsigned> probes = 0;
    const auto name = ".virodo-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++probes);
    if (SystemCalls::renameWithFlags(from / name, to / name, RENAME_NOREPLACE) == 0) {
        // Someone had made an item of that name: it goes back where it was.
        SystemCalls::renameWithFlags(to / name, from / name, RENAME_NOREPLACE);
        return true;
    }
    return errno != EXDEV;
}

bool exchange(const fs::path& first, const fs::path& second)
{
    if (renameWithFlags(first, second, RENAME_EXCHANGE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return false;
    fail("cannot swap", first, second, lastError());
}

void syncTree(const fs::path& root)
{
    const auto sync = [&](const fs::path& item, int flags) {
        FileDescriptor fd(::open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
        if (!fd.isOpen())
            fail("cannot sync", item, root, lastError());
        // A folder passes where the file system cannot sync one, as everywhere.
        if (flags & O_DIRECTORY) {
            try {
                SystemCalls::syncFolder(fd.get(), item);
            } catch (const fs::filesystem_error& error) {
                fail("cannot sync", item, root, error.code());
            }
        } else if (::fsync(fd.get()) != 0) {
            fail("cannot sync", item, root, lastError());
        }
    };
    struct stat info { };
    if (::lstat(root.c_str(), &info) != 0)
        fail("cannot sync", root, root, lastError());
    if (S_ISLNK(info.st_mode))
        return;
    if (!S_ISDIR(info.st_mode)) {
        sync(root, 0);
        return;
    }
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        const auto type = entry->symlink_status(error).type();
        if (type == fs::file_type::regular)
            sync(entry->path(), 0);
        else if (type == fs::file_type::directory)
            sync(entry->path(), O_DIRECTORY);
    }
    if (error)
        fail("cannot sync", root, root, error);
    // Last, once every entry below is on disk.
    sync(root, O_DIRECTORY);
}

} // namespace virodo::FileMoves
