#include "VirodoCore/PackageInstaller.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/FileMoves.h"
#include "VirodoCore/Hashing.h"
#include "VirodoCore/InstallJournal.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/SystemCalls.h"
#include "VirodoCore/Trash.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcInstaller, "virodo.core.packageinstaller")

std::mutex& placingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A recovery that found the operations' lock taken at start is owed until an operation of this process
// takes the lock alone.
std::atomic<bool> g_isRecoveryOwed = false;

// Held while the operations' lock is taken and, by one that holds it alone, a recovery runs: no other
// operation of this process joins in while the recovery sweeps the staging folder.
std::mutex& takingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never replaced: every copy of the application must lock the same file.
fs::path operationLockFile(const ReceiptStore& receipts)
{
    return receipts.directory().parent_path() / "Operations.lock";
}

std::string descriptionOf(InstallError::Kind kind, const std::string& payload)
{
    switch (kind) {
    case InstallError::Kind::unsafeComponent:
        return "The package contains an invalid item (" + payload + ") and was not installed.";
    case InstallError::Kind::componentMissing:
        return "The package is incomplete: " + payload + " is missing.";
    case InstallError::Kind::notWritable:
        return "Quillmoor Devovo can't write to " + payload + ". Choose another folder in Settings \u203A Locations.";
    case InstallError::Kind::nothingToInstall:
        return "None of this product's formats is turned on in Settings \u203A Locations.";
    case InstallError::Kind::notInstalled:
        return "This product is not installed by Quillmoor Devovo.";
    case InstallError::Kind::unsafeWorkFolder:
        return "Quillmoor Devovo won't prepare plug-ins in " + payload
            + ": it is not a private folder of yours. Remove it, or choose another folder in Settings \u203A "
              "Locations.";
    case InstallError::Kind::busy:
        return "Another copy of Quillmoor Devovo is installing or removing plug-ins. Try again when it has finished.";
    }
    return {};
}

// A receipt is a file anyone could have edited: it may name for removal only what could have been
// placed, an absolute path ending in a bundle of its format.
bool isTrustworthy(const InstalledItem& item)
{
    const fs::path path(item.path);
    if (!path.is_absolute())
        return false;
    for (const auto& part : path)
        if (part == "." || part == "..")
            return false;
    return PackageComponent{item.format, path.filename().string()}.isSafeBundleName();
}

// bsdtar takes tar, cpio, mtree, ISO images and more by what their bytes look like; a package must be a
// ZIP archive: a local file header first, or the end record alone of an empty archive. A file that cannot
// be read is left to bsdtar, which tells why.
bool isNoZIPArchive(const fs::path& package)
{
    // Opened only when it is a regular file: a FIFO would hold the open until a writer came.
    std::error_code error;
    if (!fs::is_regular_file(package, error))
        return !error;
    std::ifstream stream(package, std::ios::binary);
    if (!stream.is_open())
        return false;
    char signature[4] = {};
    stream.read(signature, sizeof signature);
    const std::string_view bytes(signature, static_cast<std::size_t>(stream.gcount()));
    return bytes != std::string_view("PK\x03\x04", 4) && bytes != std::string_view("PK\x05\x06", 4);
}

// Whether the link at `link` inside `bundle` leads out of it: an absolute target, or one that climbs
// above the bundle. Resolved a name at a time from the link's own folder, and through every link met on
// the way, since "inner/../.." means another place when "inner" is itself a link to "..".
bool leavesBundle(const fs::path& bundle, const fs::path& link)
{
    // Enough for any real bundle's chain of links; more is a loop, refused as one.
    constexpr int kMaximumLinks = 40;
    int linksFollowed = 0;
    std::vector<fs::path> at; // the names below the bundle where the resolution stands
    const auto follow = [&](const auto& self, const fs::path& target) -> bool {
        if (target.is_absolute() || ++linksFollowed > kMaximumLinks)
            return true;
        for (const auto& name : target) {
            if (name.empty() || name == ".")
                continue;
            if (name == "..") {
                if (at.empty())
                    return true;
                at.pop_back();
                continue;
            }
            at.push_back(name);
            fs::path here = bundle;
            for (const auto& part : at)
                here /= part;
            std::error_code error;
            if (!fs::is_symlink(fs::symlink_status(here, error)))
                continue;
            const auto next = fs::read_symlink(here, error);
            if (error)
                return true;
            at.pop_back();
            if (self(self, next))
                return true;
        }
        return false;
    };
    for (const auto& name : link.parent_path().lexically_relative(bundle))
        if (name != ".")
            at.push_back(name);
    std::error_code error;
    const auto target = fs::read_symlink(link, error);
    return error || follow(follow, target);
}

// A device, FIFO or socket in a plug-in folder is never part of a plug-in, and a device node unpacked by
// root would give whoever loads the bundle access to the hardware. A link out of the bundle would make
// it load whatever the link names (a library of the system, another user's files) and never be removed
// with it.
bool holdsUnsafeItem(const fs::path& bundle)
{
    const auto isSpecial = [](fs::file_type type) {
        return type == fs::file_type::block || type == fs::file_type::character || type == fs::file_type::fifo
            || type == fs::file_type::socket;
    };
    std::error_code error;
    if (isSpecial(fs::symlink_status(bundle, error).type()))
        return true;
    if (!fs::is_directory(fs::symlink_status(bundle, error)))
        return false;
    for (fs::recursive_directory_iterator entry(bundle, error), end; !error && entry != end; entry.increment(error)) {
        const auto type = entry->symlink_status(error).type();
        if (isSpecial(type) || (type == fs::file_type::symlink && leavesBundle(bundle, entry->path())))
            return true;
    }
    // A tree that cannot be walked through cannot be vouched for.
    return static_cast<bool>(error);
}

// What a package says it holds: the sum of its entries' unpacked sizes, and how many there are.
struct Listing {
    std::uintmax_t bytes = 0;
    std::uintmax_t entries = 0;
};

// From bsdtar's long listing, one line per entry: mode, links, owner, group, size, date (three fields),
// name. A device shows "major,minor" where the size stands, and holds no bytes.
Listing listingOf(const std::string& text)
{
    Listing listing;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int index = 0; index < 5 && fields >> field; ++index) { }
        ++listing.entries;
        if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::uintmax_t size = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), size);
        // A size beyond every disk is as good as the largest.
        const auto entry = error == std::errc() ? size : UINTMAX_MAX;
        listing.bytes = entry > UINTMAX_MAX - listing.bytes ? UINTMAX_MAX : listing.bytes + entry;
    }
    return listing;
}

// The bytes of the regular files below `folder` so far; what cannot be read while bsdtar works counts
// at the next look.
std::uintmax_t bytesBelow(const fs::path& folder)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code sizeError;
        // A link counts as itself, never as what it names.
        if (entry->symlink_status(sizeError).type() == fs::file_type::regular) {
            const auto size = entry->file_size(sizeError);
            if (!sizeError)
                bytes += size;
        }
    }
    return bytes;
}

std::string sizeText(std::uintmax_t bytes)
{
    constexpr double megabyte = 1000.0 * 1000.0;
    if (bytes < 1000 * 1000 * 1000)
        return std::to_string(static_cast<std::uintmax_t>(std::ceil(static_cast<double>(bytes) / megabyte))) + " MB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1000.0 * megabyte));
    return text;
}

// A package that would unpack to more than the disk can take, or to far more than a plug-in ever packs
// to, is refused before a byte is written: a few megabytes of zeros can announce gigabytes.
void checkRoomFor(const Listing& listing, const fs::path& packageAt, const fs::path& workFolder)
{
    // Each entry takes a block at least, and the disk is never filled to its last byte.
    constexpr std::uintmax_t kBlock = 4096;
    constexpr std::uintmax_t kMargin = 100 * 1024 * 1024;
    const auto blocks =
        listing.entries > (UINTMAX_MAX - kMargin) / kBlock ? UINTMAX_MAX - kMargin : listing.entries * kBlock;
    const auto needed = listing.bytes > UINTMAX_MAX - kMargin - blocks ? UINTMAX_MAX : listing.bytes + blocks + kMargin;
    const auto space = fs::space(workFolder);
    if (needed > space.available)
        throw PackageError::exceedsFreeSpace(needed, space.available);

    // Code, presets and samples pack to between a half and a tenth of their size; a hundredfold is beyond
    // any real package and far below a bomb, which reaches a thousandfold and more. Below the floor no
    // ratio applies: a small package of silence or padding may pack better still, and a quarter of a
    // gigabyte harms no disk.
    constexpr std::uintmax_t kRatio = 100;
    constexpr std::uintmax_t kFloor = 256 * 1024 * 1024;
    const auto packed = fs::file_size(packageAt);
    const auto limit = std::max(kFloor, packed > UINTMAX_MAX / kRatio ? UINTMAX_MAX : packed * kRatio);
    if (listing.bytes > limit)
        throw PackageError::exceedsRatio(listing.bytes, kRatio);
}

using Move = PendingOperation::Move;

std::optional<dev_t> deviceOf(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info.st_dev;
}

bool isThere(const fs::path& path) { return FileIdentity::of(path).has_value(); }

std::string workContainerName() { return ".virodo-staging-" + std::to_string(::getuid()); }

// Whether an opened folder is this user's own and no one else may enter it: only such a one is written or
// swept through, since another user who could create it, or a link in its place, would have a removal reach
// elsewhere or a staged bundle changed before it loads.
bool isPrivateFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The folder at `path`, opened without following a link, if it is a private folder of this user's.
std::optional<FileDescriptor> openPrivateFolder(const fs::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info { };
    if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !isPrivateFolder(info))
        return std::nullopt;
    return fd;
}

// Whether the container may be made at `container`, or used as it is.
bool isUsableContainer(const fs::path& container)
{
    struct stat info { };
    return (::lstat(container.c_str(), &info) != 0 && errno == ENOENT) || openPrivateFolder(container).has_value();
}

// Where operations keep their bundles on the file system of a plug-in folder that the staging folder is
// not on: the nearest folder above it that this user may write to and others may not change (or only in
// their own entries: sticky), under a hidden name of the user's own. Only where there is none on its
// file system and mount (a drive mounted as the plug-in folder), where that place is taken by something
// else, and always for root, for whom every system folder (/usr/lib) would pass, is it the plug-in folder
// itself; the names inside never end in a bundle extension, so no host takes them for bundles either way.
fs::path workContainerFor(const fs::path& folder)
{
    const auto name = workContainerName();
    std::error_code error;
    const auto real = fs::canonical(folder, error);
    const auto device = deviceOf(real);
    if (error || !device)
        return folder / name;
    if (::getuid() == 0)
        return real / name;
    for (auto above = real.parent_path(); deviceOf(above) == device && FileMoves::renamesBetween(above, real);
         above = above.parent_path()) {
        if (::access(above.c_str(), W_OK) == 0) {
            struct stat info { };
            const bool isGuarded = ::stat(above.c_str(), &info) == 0
                && ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
            if (isGuarded && isUsableContainer(above / name))
                return above / name;
            break;
        }
        if (!above.has_relative_path())
            break;
    }
    return real / name;
}

// The container, made private if missing, and open; throws InstallError::unsafeWorkFolder when what is
// there is not one of this user's own.
FileDescriptor openContainer(const fs::path& container)
{
    if (::mkdir(container.c_str(), 0700) == 0)
        SystemCalls::syncFolder(container.parent_path());
    else if (errno != EEXIST)
        SystemCalls::throwFileError("cannot stage", container);
    auto fd = openPrivateFolder(container);
    if (!fd)
        throw InstallError::unsafeWorkFolder(container.string());
    return std::move(*fd);
}

// Whether `container` is a work container `workContainerFor` may have given for one of `folders`: the user's
// hidden name, in one of them or in a folder above one, as given or with its links resolved.
bool isWorkContainer(const fs::path& container, const std::vector<fs::path>& folders)
{
    if (container.filename() != workContainerName())
        return false;
    const auto above = container.parent_path();
    return std::ranges::any_of(folders, [&](const fs::path& folder) {
        std::error_code error;
        for (const auto& spelling : {folder, fs::canonical(folder, error)})
            for (auto place = spelling; !spelling.empty() && !place.empty(); place = place.parent_path()) {
                if (place == above)
                    return true;
                if (!place.has_relative_path())
                    break;
            }
        return false;
    });
}

// The work folders of one operation, one per file system it touches: its folder in the staging folder,
// and one in the work container of every other file system, so that each bundle moves by renames alone.
class WorkAreas {
public:
    struct Area {
        fs::path path;
        bool isStaging;
    };

    // `stagingWork`: the operation's folder in the staging folder, made by `make` unless it is there; the
    // staging folder itself must be there.
    explicit WorkAreas(const fs::path& stagingWork) : m_name(stagingWork.filename())
    {
        m_areas.push_back({deviceOf(stagingWork.parent_path()).value_or(0), {stagingWork, true}});
    }

    // The area on the file system of `folder` (which must be there), named now and made by `make`.
    Area areaFor(const fs::path& folder)
    {
        const auto device = deviceOf(folder);
        if (!device)
            SystemCalls::throwFileError("cannot stage", folder);
        // One device may be mounted twice (a bind mount): a rename between the two fails all the same.
        for (const auto& [areaDevice, area] : m_areas)
            if (areaDevice == *device && FileMoves::renamesBetween(area.path.parent_path(), folder))
                return area;
        const auto container = workContainerFor(folder);
        if (!isUsableContainer(container))
            throw InstallError::unsafeWorkFolder(container.string());
        m_areas.push_back({*device, {container / m_name, false}});
        return m_areas.back().second;
    }

    // Made and synced up to the folders above, so that a bundle swapped out into an area is never lost
    // with the area's entry in a power cut.
    void make() const
    {
        for (const auto& [device, area] : m_areas) {
            detail::crashPoint();
            if (area.isStaging) {
                SystemCalls::createFolders(area.path);
                continue;
            }
            const auto container = openContainer(area.path.parent_path());
            if (::mkdirat(container.get(), area.path.filename().c_str(), 0700) != 0 && errno != EEXIST)
                SystemCalls::throwFileError("cannot stage", area.path);
            SystemCalls::syncFolder(container.get(), area.path.parent_path());
        }
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> paths;
        for (const auto& [device, area] : m_areas)
            paths.push_back(area.path.string());
        return paths;
    }

    // "<prefix>-<UUID>-<name>" in the staging folder; elsewhere "<prefix>-<UUID>", which no host loads.
    static fs::path nameIn(const Area& area, const char* prefix, const fs::path& destination)
    {
        const auto stem = std::string(prefix) + "-" + newUUIDText();
        const auto name = stem + "-" + destination.filename().string();
        return area.path / (area.isStaging && name.size() <= SystemCalls::nameLimit ? name : stem);
    }

private:
    fs::path m_name;
    std::vector<std::pair<dev_t, Area>> m_areas;
};

// Until the operation's record takes it over, its folder in the staging folder goes with every exit.
class WorkFolder {
public:
    explicit WorkFolder(fs::path path) : m_path(std::move(path)) { SystemCalls::createFolders(m_path); }
    ~WorkFolder()
    {
        if (m_isHandedOver)
            return;
        std::error_code error;
        fs::remove_all(m_path, error);
        if (error)
            qCWarning(lcInstaller, "Could not remove the work folder %s: %s", m_path.c_str(), error.message().c_str());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return m_path; }
    void handOver() { m_isHandedOver = true; }

private:
    fs::path m_path;
    bool m_isHandedOver = false;
};

// Places the staged bundle. The bundle that was there changes places with it in one rename, so the
// destination is never without a whole bundle; only a file system that cannot swap leaves it empty for
// the instant between two renames. `resuming`: a bundle already swapped in stays.
void swapIn(const Move& move, bool resuming)
{
    const auto now = FileIdentity::of(move.destination);
    if (resuming && now && now != move.previous)
        return;
    if (!now) {
        FileMoves::renameWithoutReplacing(move.staged, move.destination);
        return;
    }
    if (FileMoves::exchange(move.staged, move.destination))
        return;
    FileMoves::renameWithoutReplacing(move.destination, move.setAside);
    FileMoves::renameWithoutReplacing(move.staged, move.destination);
}

// Puts back what was at the destination before, found by its identity where `swapIn` left it; the new
// bundle goes out to the work folder, and only the bundle the record says it staged: anything else found
// at the destination was put there since (by the user, another program) and stays where it stands.
void swapBack(const Move& move)
{
    const auto now = FileIdentity::of(move.destination);
    if (now && now == move.previous)
        return;
    const bool isOurs = now && now == move.stagedIdentity;
    if (!move.previous) {
        if (isOurs)
            FileMoves::renameWithoutReplacing(move.destination, move.setAside);
        else if (now)
            qCInfo(lcInstaller, "Leaving %s where it stands: this operation did not place it",
                   move.destination.c_str());
        return;
    }
    std::optional<fs::path> old;
    for (const auto& place : {move.setAside, move.staged})
        if (!place.empty() && FileIdentity::of(place) == move.previous)
            old = place;
    if (!old)
        return;
    // The bundle that was there cannot go back without taking out what stands there now; both are kept,
    // with the record, until that changes.
    if (now && !isOurs)
        SystemCalls::throwFileError("something this operation did not place stands at", move.destination,
                                    std::make_error_code(std::errc::file_exists));
    if (!now) {
        FileMoves::renameWithoutReplacing(*old, move.destination);
        return;
    }
    if (FileMoves::exchange(*old, move.destination))
        return;
    FileMoves::renameWithoutReplacing(move.destination, *old == move.setAside ? move.staged : move.setAside);
    FileMoves::renameWithoutReplacing(*old, move.destination);
}

// An item to remove leaves its plug-in folder whole, by one rename, before the commit.
void setAside(const Move& move)
{
    const auto now = FileIdentity::of(move.destination);
    if (now && now == move.previous)
        FileMoves::renameWithoutReplacing(move.destination, move.setAside);
}

void putBack(const Move& move)
{
    if (!isThere(move.destination) && FileIdentity::of(move.setAside) == move.previous && move.previous)
        FileMoves::renameWithoutReplacing(move.setAside, move.destination);
}

// The renames are only durable once the folders' entries are on disk, and must be before the commit.
void syncFolders(const PendingOperation& operation)
{
    std::set<fs::path> folders;
    for (const auto* moves : {&operation.placed, &operation.removed})
        for (const auto& move : *moves)
            for (const auto& path : {move.destination, move.staged, move.setAside})
                if (!path.empty())
                    folders.insert(fs::path(path).parent_path());
    for (const auto& folder : folders)
        if (isThere(folder))
            SystemCalls::syncFolder(folder);
}

// Runs `step` for each move, newest first when `backwards`; a move that fails is told and passed over.
// Whether every move went through.
bool forEachMove(const std::vector<Move>& moves, bool backwards, const std::function<void(const Move&)>& step)
{
    bool isComplete = true;
    const auto one = [&](const Move& move) {
        try {
            step(move);
        } catch (const std::exception& error) {
            qCWarning(lcInstaller, "Could not restore or finish %s: %s", move.destination.c_str(), error.what());
            isComplete = false;
        }
    };
    if (backwards)
        std::for_each(moves.rbegin(), moves.rend(), one);
    else
        std::for_each(moves.begin(), moves.end(), one);
    return isComplete;
}

// Before the commit: what was set aside goes back, and what was placed goes out.
bool rollBack(const PendingOperation& operation)
{
    const bool removedBack = forEachMove(operation.removed, true, putBack);
    return forEachMove(operation.placed, true, swapBack) && removedBack;
}

// The operation's end: the folders it renamed into and out of are synced, its work folders (with the
// bundles replaced) go, then its record. Whether it closed: a failed sync keeps the record, since a power
// cut could otherwise keep the record's removal and lose the renames it guided.
bool close(const PendingOperation& operation, const InstallJournal& journal)
{
    try {
        syncFolders(operation);
    } catch (const std::exception& error) {
        qCWarning(lcInstaller, "Keeping the record of the operation on %s: its moves could not be made durable: %s",
                  operation.productId.c_str(), error.what());
        return false;
    }
    for (const fs::path folder : operation.workFolders) {
        std::error_code error;
        FileMoves::removeTree(folder, error);
        if (error)
            qCWarning(lcInstaller, "Could not remove the work folder %s: %s", folder.c_str(), error.message().c_str());
        // An empty container beside a plug-in folder is clutter; another operation's keeps it.
        if (folder.parent_path().filename() == workContainerName())
            ::rmdir(folder.parent_path().c_str());
    }
    try {
        journal.remove(operation.productId);
    } catch (const std::exception& error) {
        qCWarning(lcInstaller, "Could not remove the record of the operation on %s: %s", operation.productId.c_str(),
                  error.what());
        return false;
    }
    return true;
}

// The items of the previous receipt that the new one no longer has. The folder of a format may have become
// another spelling of, or a link to, the folder it was: what the new receipt names by another path is
// never dropped.
std::vector<fs::path> droppedItems(const InstallReceipt& previous, const std::vector<InstalledItem>& kept)
{
    std::set<fs::path> keptPaths;
    std::set<FileIdentity> keptFiles;
    for (const auto& item : kept) {
        keptPaths.insert(standardizedPath(item.path));
        if (const auto identity = FileIdentity::of(item.path))
            keptFiles.insert(*identity);
    }
    std::vector<fs::path> dropped;
    for (const auto& item : previous.items) {
        if (!isTrustworthy(item) || keptPaths.contains(standardizedPath(item.path)))
            continue;
        const auto identity = FileIdentity::of(item.path);
        if (identity && !keptFiles.contains(*identity))
            dropped.emplace_back(item.path);
    }
    return dropped;
}

// Runs a recorded operation up to its commit, the last thing `work` does; a failure on the way takes the
// operation back before it is thrown, keeping the record only if something could not be put back.
void runToCommit(const PendingOperation& operation, const InstallJournal& journal, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        if (!rollBack(operation) || !close(operation, journal))
            qCWarning(lcInstaller, "Keeping the record of the operation on %s: not everything could be put back",
                      operation.productId.c_str());
        throw;
    }
}

// Runs the commit (the receipt's saving or removal). When it fails after all, the receipt may already
// read as committed (only its folder's sync failed): the previous one is put back, so that the roll-back
// that follows leaves the receipt and the bundles of one release.
void committing(const ReceiptStore& receipts, const std::string& productId,
                const std::optional<InstallReceipt>& previous, const std::function<void()>& commit)
{
    try {
        commit();
    } catch (...) {
        try {
            if (previous)
                receipts.save(*previous);
            else
                receipts.removeReceipt(productId);
        } catch (const std::exception& error) {
            qCWarning(lcInstaller, "Could not put back the receipt of %s: %s", productId.c_str(), error.what());
        }
        throw;
    }
}

// The receipt's saving is the commit point only if it differs from the one it replaces: a reinstall
// within the second of the last one is dated a second later.
Timestamp installedAtAfter(const std::optional<InstallReceipt>& previous)
{
    const auto now = currentTime();
    if (previous && std::chrono::floor<std::chrono::seconds>(now) <= previous->installedAt)
        return previous->installedAt + std::chrono::seconds(1);
    return now;
}

} // namespace

InstallError::InstallError(Kind kind, std::string payload)
    : m_kind(kind), m_payload(std::move(payload)), m_description(descriptionOf(m_kind, m_payload))
{
}

InstallError InstallError::unsafeComponent(std::string bundleName)
{
    return InstallError(Kind::unsafeComponent, std::move(bundleName));
}

InstallError InstallError::componentMissing(std::string bundleName)
{
    return InstallError(Kind::componentMissing, std::move(bundleName));
}

InstallError InstallError::notWritable(std::string folder)
{
    return InstallError(Kind::notWritable, std::move(folder));
}

InstallError InstallError::nothingToInstall() { return InstallError(Kind::nothingToInstall, {}); }

InstallError InstallError::notInstalled() { return InstallError(Kind::notInstalled, {}); }

InstallError InstallError::unsafeWorkFolder(std::string folder)
{
    return InstallError(Kind::unsafeWorkFolder, std::move(folder));
}

InstallError InstallError::busy() { return InstallError(Kind::busy, {}); }

std::ostream& operator<<(std::ostream& stream, const InstallError& error)
{
    return stream << "InstallError(" << error.description() << ")";
}

PackageError::PackageError(Kind kind, std::string description) : m_kind(kind), m_description(std::move(description)) { }

PackageError PackageError::notZIPArchive()
{
    return PackageError(Kind::notZIPArchive, "The package is damaged: it is not a ZIP archive.");
}

PackageError PackageError::exceedsFreeSpace(std::uintmax_t needed, std::uintmax_t available)
{
    return PackageError(Kind::exceedsFreeSpace,
                        "There is not enough free space to unpack the package: it needs " + sizeText(needed) + " and "
                            + sizeText(available) + " are free.");
}

PackageError PackageError::exceedsRatio(std::uintmax_t unpacked, std::uintmax_t ratio)
{
    return PackageError(Kind::exceedsRatio,
                        "The package is damaged: it would unpack to " + sizeText(unpacked) + ", more than "
                            + std::to_string(ratio) + " times its size.");
}

PackageError PackageError::exceedsListing()
{
    return PackageError(Kind::exceedsListing, "The package is damaged: it unpacks to more than it announces.");
}

std::ostream& operator<<(std::ostream& stream, const PackageError& error)
{
    return stream << "PackageError(" << error.description() << ")";
}

InstallReceipt PackageInstaller::install(const fs::path& packageAt, const Product& product, const Release& release,
                                         const CancellationToken& cancellation,
                                         std::vector<InstalledItem>* leftBehind) const
{
    cancellation.throwIfCancelled();
    // From the unpacking on: another process's recovery at its start would sweep the unpacked package.
    const auto operationLock = takeOperationLock();
    WorkFolder workFolder(stagingDirectory / newUUIDText());

    // bsdtar unpacks only into a folder that is there. Names in a package are UTF-8 whatever locale the
    // application was started in, and under "C" bsdtar would pass them over.
    const auto unpacked = workFolder.path() / "package";
    fs::create_directory(unpacked);
    if (isNoZIPArchive(packageAt))
        throw PackageError::notZIPArchive();
    const ProcessRunner::Environment utf8{{"LC_ALL", "C.UTF-8"}};
    const auto listing = listingOf(ProcessRunner::output("/usr/bin/bsdtar", {"-t", "-v", "-f", packageAt.string()},
                                                         utf8, {cancellation, nullptr}));
    checkRoomFor(listing, packageAt, workFolder.path());

    // The sizes a listing announces may lie: bsdtar is stopped as soon as more bytes arrive than it
    // announced, and what arrived in its last moments is counted once it is done.
    const auto checkBytes = [&] {
        if (bytesBelow(unpacked) > listing.bytes)
            throw PackageError::exceedsListing();
    };
    // Unpacked by root, the archive's owners and modes would reach the plug-in folders as packed
    // (world-writable, set-user-ID); without them every item gets the user's own and the umask.
    try {
        ProcessRunner::run("/usr/bin/bsdtar",
                           {"-x", "--no-same-owner", "--no-same-permissions", "-f", packageAt.string(), "-C",
                            unpacked.string()},
                           utf8, {cancellation, checkBytes});
    } catch (const ProcessError&) {
        // bsdtar may notice a wrong size itself, but only once the whole entry is on disk.
        checkBytes();
        throw;
    }
    checkBytes();

    const auto steps = plan(release, unpacked);
    // Once bundles move, the install runs to its end: a half-placed one is never abandoned.
    cancellation.throwIfCancelled();

    const std::lock_guard lock(placingMutex());
    const InstallJournal journal(receipts);
    // What is planned below must be read from what the earlier record leaves.
    resolveEarlierRecord(product.id, journal);
    const auto previous = receipts.receipt(product.id);
    PendingOperation operation{.productId = product.id,
                               .fromVersion = previous ? std::optional(previous->version) : std::nullopt,
                               .toVersion = release.version,
                               .movesToTrash = movesToTrash};
    WorkAreas areas(workFolder.path());
    std::vector<InstalledItem> items;
    for (const auto& step : steps) {
        const auto folder = step.destination.parent_path();
        try {
            SystemCalls::createFolders(folder);
        } catch (const fs::filesystem_error&) {
            throw InstallError::notWritable(folder.string());
        }
        // Root passes this test everywhere; a refusal then comes from the moves below, undone alike.
        if (::access(folder.c_str(), W_OK) != 0)
            throw InstallError::notWritable(folder.string());
        const auto area = areas.areaFor(folder);
        operation.placed.push_back(
            {step.destination.string(),
             (area.isStaging ? step.source : WorkAreas::nameIn(area, "staged", step.destination)).string(),
             WorkAreas::nameIn(area, "replaced", step.destination).string(), FileIdentity::of(step.destination)});
        // The staged bundle is the one that will be placed, Info.plist and all.
        const auto info = BundleInfo::read(step.source);
        items.push_back({
            step.component.format,
            step.destination.string(),
            info && info->identifier ? info->identifier : step.component.bundleIdentifier,
            info && info->shortVersion ? *info->shortVersion : release.version,
        });
    }
    InstallReceipt receipt{product.id, product.name, release.version, installedAtAfter(previous), std::move(items)};
    operation.receipt = receipt;
    // Dropped items that stay in their plug-in folders, named by no receipt: the user is told.
    std::vector<InstalledItem> stayed;
    const auto previousItem = [&](const fs::path& path) {
        return *std::ranges::find(previous->items, path.string(), &InstalledItem::path);
    };
    if (previous)
        for (const auto& item : droppedItems(*previous, receipt.items)) {
            if (!canDiscard(item)) {
                stayed.push_back(previousItem(item));
                continue;
            }
            const auto area = areas.areaFor(item.parent_path());
            operation.removed.push_back(
                {item.string(), {}, WorkAreas::nameIn(area, "removed", item).string(), FileIdentity::of(item)});
        }
    operation.workFolders = areas.paths();

    journal.save(operation);
    workFolder.handOver();
    runToCommit(operation, journal, [&] {
        areas.make();
        for (std::size_t index = 0; index < steps.size(); ++index) {
            const fs::path staged = operation.placed[index].staged;
            if (staged != steps[index].source)
                FileMoves::moveItem(steps[index].source, staged);
            FileMoves::syncTree(staged);
        }
        // What a roll-back may take out of a plug-in folder, known before anything goes in.
        for (auto& move : operation.placed)
            move.stagedIdentity = FileIdentity::of(move.staged);
        journal.save(operation);
        for (const auto& move : operation.placed)
            swapIn(move, false);
        for (const auto& move : operation.removed)
            setAside(move);
        syncFolders(operation);
        committing(receipts, product.id, previous, [&] { receipts.save(receipt); });
    });
    if (!finish(operation, journal))
        for (const auto& move : operation.removed)
            if (FileIdentity::of(move.destination) == move.previous)
                stayed.push_back(previousItem(move.destination));
    if (leftBehind)
        *leftBehind = std::move(stayed);
    // Applications need no registration with the desktop on this platform.
    return receipt;
}

void PackageInstaller::uninstall(std::string_view productId) const
{
    const auto operationLock = takeOperationLock();
    const std::lock_guard lock(placingMutex());
    const InstallJournal journal(receipts);
    resolveEarlierRecord(productId, journal);
    const auto receipt = receipts.receipt(productId);
    if (!receipt)
        throw InstallError::notInstalled();
    for (const auto& item : receipt->items)
        if (!isTrustworthy(item))
            throw fs::filesystem_error("Not a bundle this application installed", fs::path(item.path),
                                       std::make_error_code(std::errc::invalid_argument));

    SystemCalls::createFolders(stagingDirectory);
    WorkAreas areas(stagingDirectory / newUUIDText());
    PendingOperation operation{.productId = receipt->productId,
                               .fromVersion = receipt->version,
                               .movesToTrash = movesToTrash};
    for (const auto& item : receipt->items) {
        const fs::path path(item.path);
        if (!isThere(path))
            continue;
        // The Trash that would refuse an item refuses it now, before anything has moved.
        if (movesToTrash)
            trash().trashFor(path);
        const auto area = areas.areaFor(path.parent_path());
        operation.removed.push_back(
            {item.path, {}, WorkAreas::nameIn(area, "removed", path).string(), FileIdentity::of(path)});
    }
    operation.workFolders = areas.paths();

    journal.save(operation);
    runToCommit(operation, journal, [&] {
        areas.make();
        for (const auto& move : operation.removed)
            setAside(move);
        syncFolders(operation);
        committing(receipts, receipt->productId, receipt, [&] { receipts.removeReceipt(productId); });
    });
    finish(operation, journal);
}

PackageInstaller::Recovery PackageInstaller::recover(const fs::path& downloads) const
{
    const std::lock_guard lock(takingMutex());
    bool isLockable = true;
    const auto operationLock = [&]() -> std::optional<OperationLock> {
        try {
            return OperationLock::tryTake(operationLockFile(receipts));
        } catch (const fs::filesystem_error& error) {
            // No process can take it then, nor install: what is on disk is as the last one left it.
            qCWarning(lcInstaller, "Recovering without the operations' lock: %s", error.what());
            isLockable = false;
            return std::nullopt;
        }
    }();
    // Another process's operation, or one of this process's own: neither may be taken back or swept.
    if (isLockable && (!operationLock || !operationLock->isSoleHolder())) {
        g_isRecoveryOwed = true;
        qCInfo(lcInstaller, "Another process is changing plug-ins: recovering once it has finished");
        return {.rolledBack = {}, .rolledForward = {}, .unresolved = {}, .isPostponed = true};
    }
    return recoverHolding(downloads);
}

OperationLock PackageInstaller::takeOperationLock() const
{
    const std::lock_guard lock(takingMutex());
    auto operationLock = OperationLock::tryTake(operationLockFile(receipts));
    if (!operationLock)
        throw InstallError::busy();
    if (g_isRecoveryOwed && operationLock->isSoleHolder()) {
        // Downloads of this process's jobs may be under way: only a start sweeps them.
        recoverHolding({});
        g_isRecoveryOwed = false;
    }
    return std::move(*operationLock);
}

PackageInstaller::Recovery PackageInstaller::recoverHolding(const fs::path& downloads) const
{
    const std::lock_guard lock(placingMutex());
    const InstallJournal journal(receipts);
    auto records = journal.all();
    Recovery recovery;
    std::set<fs::path> kept;
    // Work folders that no record names may still hold what a record that cannot be read names.
    bool keepsEveryWorkFolder = records.holdsSetAside || !records.isComplete || !records.unreadable.empty();
    const auto setAsideRecord = [&](const fs::path& record, const char* why) {
        keepsEveryWorkFolder = true;
        recovery.unresolved.push_back(record.stem().string());
        try {
            journal.setAside(record);
            qCWarning(lcInstaller, "Set aside the operation record %s, which %s", record.c_str(), why);
        } catch (const std::exception& error) {
            qCWarning(lcInstaller, "Could not set aside the operation record %s, which %s: %s", record.c_str(), why,
                      error.what());
        }
    };
    for (const auto& file : records.unreadable) {
        qCWarning(lcInstaller, "Could not read the operation record %s; it is tried again at the next start",
                  file.c_str());
        recovery.unresolved.push_back(file.stem().string());
    }
    for (const auto& file : records.damaged)
        setAsideRecord(file, "is damaged");
    for (const auto& operation : records.operations) {
        switch (resolve(operation, journal)) {
        case Resolution::finished:
            recovery.rolledForward.push_back(operation.productId);
            break;
        case Resolution::takenBack:
            recovery.rolledBack.push_back(operation.productId);
            break;
        case Resolution::kept:
            recovery.unresolved.push_back(operation.productId);
            kept.insert(operation.workFolders.begin(), operation.workFolders.end());
            break;
        case Resolution::foreign:
            setAsideRecord(journal.directory() / (operation.productId + ".json"),
                           "names places that are not this application's");
            break;
        }
    }
    sweep(downloads, kept, keepsEveryWorkFolder);
    return recovery;
}

PackageInstaller::Resolution PackageInstaller::resolve(const PendingOperation& operation,
                                                       const InstallJournal& journal) const
{
    // The commit point: the record's new receipt saved, or for an uninstall the receipt removed. A receipt
    // that cannot be read decides nothing.
    ReceiptStore::Stored receipt;
    try {
        receipt = receipts.stored(operation.productId);
    } catch (const std::exception& error) {
        qCWarning(lcInstaller, "Keeping the record of the operation on %s for the next start: %s",
                  operation.productId.c_str(), error.what());
        return Resolution::kept;
    }
    if (!isOwnRecord(operation, receipt.receipt))
        return Resolution::foreign;
    const bool isCommitted = operation.receipt ? receipt.receipt == operation.receipt : !receipt.isThere;
    const bool isResolved = isCommitted ? finish(operation, journal) : rollBack(operation) && close(operation, journal);
    if (!isResolved)
        return Resolution::kept;
    qCInfo(lcInstaller, "Recovered the interrupted operation on %s: %s", operation.productId.c_str(),
           isCommitted ? "finished" : "taken back");
    return isCommitted ? Resolution::finished : Resolution::takenBack;
}

void PackageInstaller::resolveEarlierRecord(std::string_view productId, const InstallJournal& journal) const
{
    const char* why = "could not be carried out";
    try {
        const auto operation = journal.record(productId);
        if (!operation)
            return;
        const auto resolution = resolve(*operation, journal);
        if (resolution == Resolution::finished || resolution == Resolution::takenBack)
            return;
        if (resolution == Resolution::foreign)
            why = "names places that are not this application's";
    } catch (const DecodingError&) {
        why = "is damaged";
    } catch (const fs::filesystem_error&) {
        why = "could not be read";
    }
    // Written over, the record would leave what it set aside to the next start's sweep.
    const auto record = journal.directory() / (std::string(productId) + ".json");
    journal.setAside(record);
    qCWarning(lcInstaller, "Set aside the operation record %s, which %s, before a new operation on its product",
              record.c_str(), why);
}

std::vector<PackageInstaller::Step> PackageInstaller::plan(const Release& release, const fs::path& unpacked) const
{
    std::vector<Step> steps;
    for (const auto& component : release.components) {
        if (!locations.isEnabled(component.format))
            continue;
        if (!component.isSafeBundleName())
            throw InstallError::unsafeComponent(component.bundleName);
        const auto source = unpacked / component.bundleName;
        struct stat info { };
        if (::lstat(source.c_str(), &info) != 0)
            throw InstallError::componentMissing(component.bundleName);
        // Moved into a plug-in folder, a link would install whatever it points at.
        if (S_ISLNK(info.st_mode) || holdsUnsafeItem(source))
            throw InstallError::unsafeComponent(component.bundleName);
        // Settings keep a folder as given ("~/plugins/./VST3"); the receipt must hold the path the
        // uninstall accepts.
        const auto folder = standardizedPath(*locations.folder(component.format));
        // Two bundles for one place would leave one of them in it and the receipt naming both.
        if (std::ranges::any_of(steps,
                                [&](const Step& step) { return step.destination == folder / component.bundleName; }))
            throw InstallError::unsafeComponent(component.bundleName);
        steps.push_back({component, source, folder / component.bundleName});
    }
    if (steps.empty())
        throw InstallError::nothingToInstall();
    return steps;
}

Trash PackageInstaller::trash() const
{
    return Trash(trashDataHome.empty() ? RireriRevar::fromEnvironment().dataHome() : trashDataHome);
}

bool PackageInstaller::isOwnRecord(const PendingOperation& operation,
                                   const std::optional<InstallReceipt>& current) const
{
    // The plug-in folders: today's of every format, and those the record's receipt and the product's
    // current one place items in (a format's folder may have changed since).
    std::vector<fs::path> folders;
    for (const auto& [format, folder] : locations.folders)
        folders.push_back(standardizedPath(folder));
    for (const auto* receipt : {&operation.receipt, &current})
        if (*receipt)
            for (const auto& item : (*receipt)->items)
                if (isTrustworthy(item))
                    folders.push_back(standardizedPath(fs::path(item.path).parent_path()));
    const auto isPlain = [](const fs::path& path) {
        return path.is_absolute() && path.has_filename()
            && std::ranges::none_of(path, [](const fs::path& part) { return part == "." || part == ".."; });
    };
    const auto staging = standardizedPath(stagingDirectory);
    for (const fs::path folder : operation.workFolders)
        if (!isPlain(folder)
            || (standardizedPath(folder).parent_path() != staging
                && !isWorkContainer(standardizedPath(folder).parent_path(), folders)))
            return false;
    const auto isInWorkFolder = [&](const fs::path& path) {
        return isPlain(path) && std::ranges::any_of(operation.workFolders, [&](const fs::path& folder) {
                   const auto relative = path.lexically_relative(folder);
                   return !relative.empty() && *relative.begin() != ".." && relative != ".";
               });
    };
    for (const auto* moves : {&operation.placed, &operation.removed})
        for (const auto& move : *moves) {
            const fs::path destination(move.destination);
            if (!isPlain(destination)
                || std::ranges::find(folders, standardizedPath(destination).parent_path()) == folders.end()
                || !isInWorkFolder(move.setAside) || (!move.staged.empty() && !isInWorkFolder(move.staged)))
                return false;
        }
    return true;
}

bool PackageInstaller::canDiscard(const fs::path& item) const
{
    if (!movesToTrash)
        return true;
    try {
        trash().trashFor(item);
        return true;
    } catch (const std::exception& error) {
        // What stays behind is a stray bundle, not a broken install.
        qCWarning(lcInstaller, "Could not discard %s, which the new release no longer has: %s", item.c_str(),
                  error.what());
        return false;
    }
}

void PackageInstaller::discard(const fs::path& item, const fs::path& origin, bool toTrash) const
{
    if (!toTrash) {
        std::error_code error;
        FileMoves::removeTree(item, error);
        if (error)
            throw fs::filesystem_error("cannot delete", item, error);
        return;
    }
    const auto trash = this->trash();
    // A move to the Trash that a kill cut short leaves a record of an item that never came.
    trash.removeRecordsWithoutItem(origin);
    // Out of the work folder, whose sync comes before the record goes, and into the Trash: both must last.
    SystemCalls::syncFolder(trash.trashItem(item, origin).parent_path());
}

bool PackageInstaller::finish(const PendingOperation& operation, const InstallJournal& journal) const
{
    const bool isPlaced = forEachMove(operation.placed, false, [](const Move& move) { swapIn(move, true); });
    const bool isRemoved = forEachMove(operation.removed, false, [&](const Move& move) {
        setAside(move);
        if (isThere(move.setAside))
            discard(move.setAside, move.destination, operation.movesToTrash);
    });
    // Whatever a record set aside as damaged left of this product is superseded once this one is done.
    if (isPlaced && isRemoved && close(operation, journal)) {
        journal.settle(operation.productId);
        return true;
    }
    qCWarning(lcInstaller, "Keeping the record of the operation on %s for the next start", operation.productId.c_str());
    return false;
}

void PackageInstaller::sweep(const fs::path& downloads, const std::set<fs::path>& kept, bool keepsWorkFolders) const
{
    // `requirement`: what the folder must be for anything in it to be removed; it is opened once, without
    // following a link, and its entries are removed through that open folder, so that nothing put in its
    // place meanwhile is reached.
    enum class Requirement { any, ownFolder, privateFolder };
    const auto removeEntries = [&](const fs::path& folder, Requirement requirement,
                                   const std::function<bool(const std::string&)>& isLeftover) {
        FileDescriptor fd(
            ::open(folder.c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC | (requirement == Requirement::any ? 0 : O_NOFOLLOW)));
        struct stat info { };
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0)
            return false;
        if ((requirement == Requirement::ownFolder && info.st_uid != ::getuid())
            || (requirement == Requirement::privateFolder && !isPrivateFolder(info))) {
            qCWarning(lcInstaller, "Leaving %s alone: it is not a private folder of this user", folder.c_str());
            return false;
        }
        const fs::path opened = "/proc/self/fd/" + std::to_string(fd.get());
        const auto through = fs::is_directory(opened) ? opened : folder;
        std::vector<std::string> leftovers;
        std::error_code error;
        for (fs::directory_iterator entry(through, error), end; !error && entry != end; entry.increment(error)) {
            const auto name = entry->path().filename().string();
            if (!kept.contains(folder / name) && isLeftover(name))
                leftovers.push_back(name);
        }
        for (const auto& leftover : leftovers) {
            FileMoves::removeTree(through / leftover, error);
            if (error)
                qCWarning(lcInstaller, "Could not remove the leftover %s: %s", (folder / leftover).c_str(),
                          error.message().c_str());
            else
                qCInfo(lcInstaller, "Removed the leftover %s", (folder / leftover).c_str());
        }
        return true;
    };
    const auto any = [](const std::string&) { return true; };
    // AtomicFile's temporary files, ".<name>.<random>.tmp".
    const auto temporary = [](const std::string& name) { return name.starts_with(".") && name.ends_with(".tmp"); };
    if (!keepsWorkFolders)
        removeEntries(stagingDirectory, Requirement::ownFolder, any);
    if (!downloads.empty())
        removeEntries(downloads, Requirement::any, any);
    removeEntries(receipts.directory(), Requirement::any, temporary);
    removeEntries(InstallJournal(receipts).directory(), Requirement::any, temporary);
    for (const auto& [format, folder] : locations.folders) {
        const auto standardized = standardizedPath(folder);
        // Copies across file systems grew there once, named by FileMoves; never a bundle a host loads.
        removeEntries(standardized, Requirement::any,
                      [](const std::string& name) { return name.starts_with(".virodo-move-"); });
        if (keepsWorkFolders)
            continue;
        // Where the container would go now, and the plug-in folder itself, where it goes when that place
        // was taken or for root.
        const auto now = workContainerFor(standardized);
        for (const auto& container : {now, standardized / workContainerName()}) {
            struct stat info { };
            if (::lstat(container.c_str(), &info) == 0 && removeEntries(container, Requirement::privateFolder, any))
                ::rmdir(container.c_str());
            if (now == standardized / workContainerName())
                break;
        }
    }
}

} // namespace virodo

std::size_t std::hash<virodo::InstallError>::operator()(const virodo::InstallError& error) const
{
    return virodo::hashValues(static_cast<int>(error.kind()), error.payload());
}
