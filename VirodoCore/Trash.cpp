#include "VirodoCore/Trash.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VirodoCore/Encoding.h"
#include "VirodoCore/FileMoves.h"
#include "VirodoCore/SystemCalls.h"
#include "VirodoCore/UnicodeText.h"

namespace virodo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
using SystemCalls::lastError;

[[noreturn]] void fail(const fs::path& item, const fs::path& where, std::error_code error)
{
    throw fs::filesystem_error("cannot move to the Trash", item, where, error);
}

[[noreturn]] void fail(const fs::path& item, std::error_code error)
{
    throw fs::filesystem_error("cannot move to the Trash", item, error);
}

// Makes the folder, private to the user, unless it is there. `strict`: an existing one must be a real
// folder (not a link) of the user's own, as a trash on a file system shared with others must be.
std::error_code ensureFolder(const fs::path& path, bool strict)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return {};
    if (errno != EEXIST)
        return lastError();
    struct stat info {};
    if ((strict ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info)) != 0)
        return lastError();
    if (!S_ISDIR(info.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    if (strict && info.st_uid != ::getuid())
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

// The first of the folders that fails, and why.
std::pair<fs::path, std::error_code> ensureTrashFolders(const fs::path& trash, bool strict)
{
    for (const auto& folder : {trash, trash / "files", trash / "info"})
        if (const auto error = ensureFolder(folder, strict))
            return {folder, error};
    return {};
}

// The device of the path, or of the nearest folder above it that exists.
std::pair<dev_t, std::error_code> deviceOf(fs::path path)
{
    while (true) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return {info.st_dev, {}};
        if (errno != ENOENT || !path.has_relative_path())
            return {0, lastError()};
        path = path.parent_path();
    }
}

// The top of the file system that holds `location` (whose parent is a canonical path).
fs::path topDirectoryOf(const fs::path& location, dev_t device)
{
    auto top = location.parent_path();
    while (top.has_relative_path()) {
        const auto up = top.parent_path();
        struct stat info {};
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = up;
    }
    return top;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "Name.vst3", "Name 2.vst3", ...; cut to leave room for the info file's suffix within the name limit.
std::string numberedName(const std::string& name, unsigned number)
{
    const fs::path path(name);
    auto stem = path.stem().string();
    auto extension = path.extension().string();
    const auto suffix = number == 1 ? std::string() : " " + std::to_string(number);
    const auto limit = SystemCalls::nameLimit - kInfoSuffix.size();
    if (extension.size() + suffix.size() >= limit / 2) {
        stem = name;
        extension.clear();
    }
    return UnicodeText::utf8Prefix(stem, limit - extension.size() - suffix.size()) + suffix + extension;
}

} // namespace

Trash::Trash(fs::path dataHome) : m_dataHome(std::move(dataHome)) {}

fs::path Trash::topDirectoryTrash(const fs::path& topDirectory)
{
    const auto uid = std::to_string(::getuid());
    const auto shared = topDirectory / ".Trash";
    struct stat info {};
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        auto own = shared / uid;
        if (!ensureTrashFolders(own, true).second)
            return own;
    }
    auto own = topDirectory / (".Trash-" + uid);
    if (const auto [folder, error] = ensureTrashFolders(own, true); error)
        throw fs::filesystem_error("cannot use the Trash folder", folder, error);
    return own;
}

fs::path Trash::trashItem(const fs::path& item) const
{
    std::error_code error;
    auto absolute = fs::absolute(item, error);
    if (error)
        fail(item, error);
    if (!absolute.has_filename())
        absolute = absolute.parent_path();
    const auto name = absolute.filename();
    if (name == "." || name == "..")
        fail(item, std::make_error_code(std::errc::invalid_argument));
    // The folder's real path, and not the item's: a link is trashed as the link.
    const auto location = fs::canonical(absolute.parent_path(), error) / name;
    if (error)
        fail(item, error);
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0)
        fail(item, lastError());

    fs::path trash;
    fs::path recordedPath;
    const auto [homeDevice, deviceError] = deviceOf(homeTrash());
    if (deviceError)
        fail(item, homeTrash(), deviceError);
    if (info.st_dev == homeDevice) {
        fs::create_directories(m_dataHome, error);
        if (error)
            fail(item, m_dataHome, error);
        if (const auto [folder, folderError] = ensureTrashFolders(homeTrash(), false); folderError)
            fail(item, folder, folderError);
        trash = homeTrash();
        recordedPath = location;
    } else {
        const auto top = topDirectoryOf(location, info.st_dev);
        try {
            trash = topDirectoryTrash(top);
        } catch (const fs::filesystem_error& trashError) {
            fail(item, trashError.path1(), trashError.code());
        }
        // Relative to the top, so that the record stays true wherever the file system is mounted.
        recordedPath = location.lexically_relative(top);
    }

    const auto record = "[Trash Info]\nPath=" + URLText::percentEncoded(recordedPath.string(), "-_.!~*'()/")
                        + "\nDeletionDate=" + deletionDate() + "\n";
    for (unsigned number = 1;; ++number) {
        const auto trashName = numberedName(name.string(), number);
        // The info file claims the name; the item follows it.
        const auto infoFile = trash / "info" / (trashName + std::string(kInfoSuffix));
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            fail(item, infoFile, lastError());
        auto writeError = SystemCalls::writeAll(fd, record);
        if (::close(fd) != 0 && !writeError)
            writeError = lastError();
        if (writeError) {
            ::unlink(infoFile.c_str());
            fail(item, infoFile, writeError);
        }

        auto destination = trash / "files" / trashName;
        try {
            FileMoves::renameWithoutReplacing(location, destination);
            return destination;
        } catch (const fs::filesystem_error& moveError) {
            ::unlink(infoFile.c_str());
            // A file left in the Trash without its info file holds the name too.
            if (moveError.code() != std::errc::file_exists)
                fail(item, destination, moveError.code());
        }
    }
}

} // namespace virodo
