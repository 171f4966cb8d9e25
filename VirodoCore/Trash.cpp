#include "VirodoCore/Trash.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VirodoCore/CrashPoints_p.h"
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
    if (::mkdir(path.c_str(), 0700) == 0) {
        try {
            SystemCalls::syncFolder(path.parent_path());
        } catch (const fs::filesystem_error& error) {
            return error.code();
        }
        return {};
    }
    if (errno != EEXIST)
        return lastError();
    struct stat info { };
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

// The path, or the nearest folder above it that exists, with its device.
std::tuple<fs::path, dev_t, std::error_code> existingOf(fs::path path)
{
    while (true) {
        struct stat info { };
        if (::stat(path.c_str(), &info) == 0)
            return {path, info.st_dev, {}};
        if (errno != ENOENT || !path.has_relative_path())
            return {path, 0, lastError()};
        path = path.parent_path();
    }
}

// The top of the mount that holds `location` (whose parent is a canonical path), on `device`, and from
// which the item renames out of `itemFolder`.
fs::path topDirectoryOf(const fs::path& location, dev_t device, const fs::path& itemFolder)
{
    auto top = location.parent_path();
    while (top.has_relative_path()) {
        const auto up = top.parent_path();
        struct stat info { };
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device || !FileMoves::renamesBetween(itemFolder, up))
            break;
        top = up;
    }
    return top;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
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
    // Appended, not `" " + …`: GCC 12 warns wrongly (-Wrestrict) of that when optimising.
    std::string suffix;
    if (number != 1)
        suffix.append(" ").append(std::to_string(number));
    const auto limit = SystemCalls::nameLimit - kInfoSuffix.size();
    if (extension.size() + suffix.size() >= limit / 2) {
        stem = name;
        extension.clear();
    }
    return UnicodeText::utf8Prefix(stem, limit - extension.size() - suffix.size()) + suffix + extension;
}

// Whether `trashName` is one that `numberedName` gives `name`: "Name.vst3", "Name 2.vst3", ...
bool isNumberedName(const std::string& trashName, const std::string& name)
{
    if (trashName == numberedName(name, 1))
        return true;
    const auto space = trashName.find_last_of(' ');
    if (space == std::string::npos)
        return false;
    unsigned number = 0;
    const auto* digits = trashName.data() + space + 1;
    const auto* end = trashName.data() + trashName.size();
    const auto [next, error] = std::from_chars(digits, end, number);
    return error == std::errc() && next != digits && number > 1 && trashName == numberedName(name, number);
}

} // namespace

Trash::Trash(fs::path dataHome) : m_dataHome(std::move(dataHome)) { }

fs::path Trash::topDirectoryTrash(const fs::path& topDirectory)
{
    const auto uid = std::to_string(::getuid());
    const auto shared = topDirectory / ".Trash";
    struct stat info { };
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

namespace {

// The item's place with its folder's real path, and not the item's own: a link is trashed as the link.
fs::path locationOf(const fs::path& item)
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
    auto location = fs::canonical(absolute.parent_path(), error) / name;
    if (error)
        fail(item, error);
    return location;
}

std::string infoRecord(const std::string& recordedPath)
{
    return "[Trash Info]\nPath=" + URLText::percentEncoded(recordedPath, "-_.!~*'()/") + "\nDeletionDate=";
}

} // namespace

Trash::Destination Trash::destinationFor(const fs::path& item, const fs::path& location) const
{
    struct stat info { };
    if (::lstat(item.c_str(), &info) != 0)
        fail(item, lastError());
    const auto [homeFolder, homeDevice, deviceError] = existingOf(homeTrash());
    if (deviceError)
        fail(item, homeTrash(), deviceError);
    // A bind mount has the device number of its file system, yet refuses renames out of it.
    const auto itemFolder = item.parent_path();
    if (info.st_dev == homeDevice && FileMoves::renamesBetween(itemFolder, homeFolder)) {
        try {
            SystemCalls::createFolders(m_dataHome);
        } catch (const fs::filesystem_error& error) {
            fail(item, m_dataHome, error.code());
        }
        if (const auto [folder, folderError] = ensureTrashFolders(homeTrash(), false); folderError)
            fail(item, folder, folderError);
        return {homeTrash(), location.string()};
    }
    const auto top = topDirectoryOf(location, info.st_dev, itemFolder);
    try {
        // Relative to the top, so that the record stays true wherever the file system is mounted.
        return {topDirectoryTrash(top), location.lexically_relative(top).string()};
    } catch (const fs::filesystem_error& trashError) {
        fail(item, trashError.path1(), trashError.code());
    }
}

fs::path Trash::trashFor(const fs::path& item) const { return destinationFor(item, locationOf(item)).trash; }

fs::path Trash::trashItem(const fs::path& item) const { return trashItem(item, item); }

fs::path Trash::trashItem(const fs::path& item, const fs::path& origin) const
{
    const auto location = locationOf(item);
    const auto originLocation = origin == item ? location : locationOf(origin);
    const auto [trash, recordedPath] = destinationFor(location, originLocation);
    const auto name = originLocation.filename();
    const auto record = infoRecord(recordedPath) + deletionDate() + "\n";
    for (unsigned number = 1;; ++number) {
        const auto trashName = numberedName(name.string(), number);
        // The info file claims the name; the item follows it.
        const auto infoFile = trash / "info" / (trashName + std::string(kInfoSuffix));
        detail::crashPoint();
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            fail(item, infoFile, lastError());
        // On disk before the item moves: a Trash must never hold an item whose record a power cut lost.
        auto writeError = SystemCalls::writeAll(fd, record);
        if (!writeError && ::fsync(fd) != 0)
            writeError = lastError();
        if (::close(fd) != 0 && !writeError)
            writeError = lastError();
        if (!writeError) {
            try {
                SystemCalls::syncFolder(infoFile.parent_path());
            } catch (const fs::filesystem_error& error) {
                writeError = error.code();
            }
        }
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

void Trash::removeRecordsWithoutItem(const fs::path& origin) const
{
    try {
        const auto location = locationOf(origin);
        // The trash is chosen by the folder's file system and mount (an item would move out of "folder/."):
        // the item itself is gone.
        const auto [trash, recordedPath] = destinationFor(location.parent_path() / ".", location);
        const auto wanted = infoRecord(recordedPath);
        const auto name = location.filename().string();
        std::error_code error;
        for (fs::directory_iterator entry(trash / "info", error), end; !error && entry != end; entry.increment(error)) {
            const auto& file = entry->path();
            if (file.extension() != kInfoSuffix)
                continue;
            std::error_code missing;
            if (fs::exists(fs::symlink_status(trash / "files" / file.stem(), missing)))
                continue;
            std::ifstream stream(file);
            if (!stream)
                continue;
            const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            // A kill between claiming the name and writing the record leaves it empty or cut short; only
            // its name then tells whose it is.
            const bool isCutShort = wanted.starts_with(text) && isNumberedName(file.stem().string(), name);
            if (text.starts_with(wanted) || isCutShort)
                fs::remove(file, missing);
        }
    } catch (const std::exception&) {
        // A trash that cannot be read holds no record of ours to remove.
    }
}

} // namespace virodo
