/*
 * Creates a uniquely named folder under /dev/shm with mkdtemp and removes it recursively on
 * destruction, errors ignored. Device numbers tell whether it lies on another file system than a
 * given path; if creation failed, the path stays empty and pathOtherThan returns empty.
 */
#include "support/OtherFileSystem.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace virodo::testing {

OtherFileSystemFolder::OtherFileSystemFolder()
{
    std::string pattern = "/dev/shm/virodo-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

OtherFileSystemFolder::~OtherFileSystemFolder()
{
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path OtherFileSystemFolder::pathOtherThan(const std::filesystem::path& than) const
{
    struct stat mine { };
    struct stat theirs { };
    if (m_path.empty() || ::stat(m_path.c_str(), &mine) != 0 || ::stat(than.c_str(), &theirs) != 0
        || mine.st_dev == theirs.st_dev)
        return {};
    return m_path;
}

} // namespace virodo::testing
