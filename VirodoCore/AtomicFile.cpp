#include "VirodoCore/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/SystemCalls.h"
#include "VirodoCore/UnicodeText.h"

namespace virodo {
namespace {

using SystemCalls::throwFileError;

// ".<target name>.<random>.tmp": hidden, tied to its target for whoever finds one after a crash, and never
// ending in ".json", so no reader of stored records mistakes it for one.
std::filesystem::path temporaryNameBeside(const std::filesystem::path& target)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::uint64_t random = generator();

    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of `"." + std::string` when optimising.
    std::string suffix = ".";
    suffix += hexString(&random, sizeof random);
    suffix += ".tmp";
    const auto name = UnicodeText::utf8Prefix(target.filename().string(), SystemCalls::nameLimit - 1 - suffix.size());
    return target.parent_path() / ("." + name + suffix);
}

} // namespace

void AtomicFile::write(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms permissions)
{
    Writer writer(path, permissions);
    writer.append(bytes);
    writer.commit();
}

AtomicFile::Writer::Writer(std::filesystem::path path, std::filesystem::perms permissions) : m_path(std::move(path))
{
    const auto folder = m_path.parent_path();
    if (!folder.empty())
        SystemCalls::createFolders(folder);

    detail::crashPoint();
    const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = temporaryNameBeside(m_path);
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EEXIST)
            throwFileError("Cannot create a temporary file", m_temporary);
    }
    if (m_fd < 0)
        throwFileError("Cannot create a temporary file", m_temporary, std::make_error_code(std::errc::file_exists));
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
        throwFileError("Cannot write the file", m_temporary, std::make_error_code(std::errc::bad_file_descriptor));
    if (const auto error = SystemCalls::writeAll(m_fd, bytes))
        throwFileError("Cannot write the file", m_temporary, error);
    m_written += static_cast<std::int64_t>(bytes.size());
    // Failures here are left to the sync in `commit`, which reports any write the disk refused.
    while (m_written - m_writeBackStart >= writeBackRange) {
        ::sync_file_range(m_fd, m_writeBackStart, writeBackRange, SYNC_FILE_RANGE_WRITE);
        // Waiting for the range before the previous one keeps the dirty pages bounded without stalling
        // on the range the disk has only just been given.
        if (m_writeBackStart >= 2 * writeBackRange)
            ::sync_file_range(m_fd, m_writeBackStart - 2 * writeBackRange, writeBackRange,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_writeBackStart += writeBackRange;
    }
}

void AtomicFile::Writer::commit()
{
    if (m_fd < 0)
        throwFileError("Cannot write the file", m_temporary, std::make_error_code(std::errc::bad_file_descriptor));
    if (::fsync(m_fd) != 0)
        throwFileError("Cannot sync the file", m_temporary);
    // A late write error shows here (NFS reports them on close).
    if (::close(std::exchange(m_fd, -1)) != 0)
        throwFileError("Cannot close the file", m_temporary);
    detail::crashPoint();
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        throwFileError("Cannot replace the file", m_path);
    m_isCommitted = true;
    // The rename is only durable once the folder's entry is on disk: a caller that takes the file for
    // saved when it may not outlast a power cut would build on sand, so a failed sync fails the write
    // although the new file reads back until then.
    SystemCalls::syncFolder(m_path.parent_path());
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::uintmax_t limit)
{
    std::error_code ignored;
    return read(path, ignored, limit);
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::error_code& error,
                                            std::uintmax_t limit)
{
    error.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it changes nothing for a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno != ENOENT && errno != ENOTDIR)
            error = SystemCalls::lastError();
        return std::nullopt;
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0) {
        error = SystemCalls::lastError();
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit)
        return std::nullopt;

    std::string contents;
    contents.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = SystemCalls::readSome(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            error = SystemCalls::lastError();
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
