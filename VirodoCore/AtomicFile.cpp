#include "VirodoCore/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VirodoCore/Encoding.h"
#include "VirodoCore/FileDescriptor.h"

namespace virodo {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// ".<target name>.<random>.tmp": hidden, tied to its target for whoever finds one after a crash, and never
// ending in ".json", so no reader of stored records mistakes it for one.
std::filesystem::path temporaryNameBeside(const std::filesystem::path& target)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::uint64_t random = generator();

    std::string name = target.filename().string();
    // Leave room for the suffix within the 255-byte limit of a name; never cut a UTF-8 sequence in two.
    constexpr std::size_t kMaximumPrefix = 200;
    if (name.size() > kMaximumPrefix) {
        std::size_t cut = kMaximumPrefix;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return target.parent_path() / ("." + name + "." + hexString(&random, sizeof random) + ".tmp");
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write the file", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The rename is only durable once the folder's entry is on disk. The file is already in place by now,
// so a folder that cannot be synced (some file systems refuse) does not turn the write into a failure.
void syncFolder(const std::filesystem::path& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen())
        ::fsync(fd.get());
}

} // namespace

void AtomicFile::write(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms permissions)
{
    Writer writer(path, permissions);
    writer.append(bytes);
    writer.commit();
}

AtomicFile::Writer::Writer(std::filesystem::path path, std::filesystem::perms permissions)
    : m_path(std::move(path))
{
    const auto folder = m_path.parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder);

    const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = temporaryNameBeside(m_path);
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EEXIST)
            fail("Cannot create a temporary file", m_temporary, errno);
    }
    if (m_fd < 0)
        fail("Cannot create a temporary file", m_temporary, EEXIST);
}

AtomicFile::Writer::~Writer()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_isCommitted)
        ::unlink(m_temporary.c_str());
}

void AtomicFile::Writer::append(std::string_view bytes)
{
    if (m_fd < 0)
        fail("Cannot write the file", m_temporary, EBADF);
    writeAll(m_fd, bytes, m_temporary);
}

void AtomicFile::Writer::commit()
{
    if (m_fd < 0)
        fail("Cannot write the file", m_temporary, EBADF);
    if (::fsync(m_fd) != 0)
        fail("Cannot sync the file", m_temporary, errno);
    // A late write error shows here (NFS reports them on close).
    if (::close(std::exchange(m_fd, -1)) != 0)
        fail("Cannot close the file", m_temporary, errno);
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        fail("Cannot replace the file", m_path, errno);
    m_isCommitted = true;
    syncFolder(m_path.parent_path());
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::uintmax_t limit)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it changes nothing for a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen())
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0
        || static_cast<std::uintmax_t>(status.st_size) > limit)
        return std::nullopt;

    std::string contents;
    contents.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            return contents;
        // The file may have grown since fstat.
        if (contents.size() + static_cast<std::size_t>(count) > limit)
            return std::nullopt;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace virodo
