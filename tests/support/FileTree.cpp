/*
 * Lists a folder tree as sorted text lines so a whole tree can be checked against one expectation,
 * stamps every item in a tree with one time, and catches filesystem errors for tests. Items are
 * read with lstat, so links are reported as links and never followed, and `folder` itself is never
 * listed or stamped, only what lies below it.
 */
#include "support/FileTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/Failures.h"
#include "support/TempHome.h"

namespace virodo::testing {
namespace {

struct stat statusOf(const std::filesystem::path& path)
{
    struct stat info { };
    // lstat rather than stat: a link's own type decides its line, even when its target is missing.
    if (::lstat(path.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    return info;
}

} // namespace

std::vector<std::string> treeListing(const std::filesystem::path& folder, bool withTimes)
{
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(folder).string();
        const auto info = statusOf(it->path());
        char mode[8];
        // Only the permission and special bits are kept, as four octal digits, so a mode of
        // 0100644 prints as 0644.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        std::string line;
        // A file of exactly 64 bytes still shows its contents; one of 65 shows "(large)".
        if (S_ISLNK(info.st_mode))
            line = relative + " -> " + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(info.st_mode))
            line = relative + "/ " + mode;
        else if (!S_ISREG(info.st_mode))
            line = relative + " " + mode + " (special)";
        else if (info.st_size > 64)
            line = relative + " " + mode + " (large)";
        else
            line = relative + " " + mode + " =" + readFile(it->path());
        if (withTimes) {
            char time[48];
            // Nanoseconds are zero-padded to nine digits, so 5 s and 7 ns print as "
            // @5.000000007".
            std::snprintf(time, sizeof time, " @%lld.%09ld", static_cast<long long>(info.st_mtim.tv_sec),
                          static_cast<long>(info.st_mtim.tv_nsec));
            line += time;
        }
        lines.push_back(std::move(line));
    }
    // Sorting makes the result independent of the order the directory iterator yields entries in.
    std::sort(lines.begin(), lines.end());
    return lines;
}

void setTreeTimes(const std::filesystem::path& folder, std::int64_t seconds, long nanoseconds)
{
    // The same instant goes to both access and modification time.
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::system_error(errno, std::generic_category(), entry.path().string());
}

std::optional<std::filesystem::filesystem_error> filesystemErrorOf(const std::function<void()>& call)
{
    return thrownBy<std::filesystem::filesystem_error>(call);
}

} // namespace virodo::testing
