#include "VirodoCore/PackageInstaller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

#include "VirodoCore/FileMoves.h"
#include "VirodoCore/Hashing.h"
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
    }
    return {};
}

// Which file a path names, a link counting as itself: two spellings of one place (through a link to
// its folder, say) give the same identity.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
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
    std::vector<fs::path> at;  // the names below the bundle where the resolution stands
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
        for (int index = 0; index < 5 && fields >> field; ++index) {
        }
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

[[noreturn]] void refuse(const std::string& why)
{
    throw ProcessError("bsdtar", 1, why);
}

// A package that would unpack to more than the disk can take, or to far more than a plug-in ever packs
// to, is refused before a byte is written: a few megabytes of zeros can announce gigabytes.
void checkRoomFor(const Listing& listing, const fs::path& packageAt, const fs::path& workFolder)
{
    // Each entry takes a block at least, and the disk is never filled to its last byte.
    constexpr std::uintmax_t kBlock = 4096;
    constexpr std::uintmax_t kMargin = 100 * 1024 * 1024;
    const auto blocks = listing.entries > (UINTMAX_MAX - kMargin) / kBlock ? UINTMAX_MAX - kMargin
                                                                            : listing.entries * kBlock;
    const auto needed = listing.bytes > UINTMAX_MAX - kMargin - blocks ? UINTMAX_MAX
                                                                       : listing.bytes + blocks + kMargin;
    const auto space = fs::space(workFolder);
    if (needed > space.available)
        refuse("There is not enough free space to unpack the package (it needs " + sizeText(needed) + ", "
               + sizeText(space.available) + " are free).");

    // Code, presets and samples pack to between a half and a tenth of their size; a hundredfold is beyond
    // any real package and far below a bomb, which reaches a thousandfold and more. Below the floor no
    // ratio applies: a small package of silence or padding may pack better still, and a quarter of a
    // gigabyte harms no disk.
    constexpr std::uintmax_t kRatio = 100;
    constexpr std::uintmax_t kFloor = 256 * 1024 * 1024;
    const auto packed = fs::file_size(packageAt);
    const auto limit = std::max(kFloor, packed > UINTMAX_MAX / kRatio ? UINTMAX_MAX : packed * kRatio);
    if (listing.bytes > limit)
        refuse("The package would unpack to " + sizeText(listing.bytes) + ", more than " + std::to_string(kRatio)
               + " times its size.");
}

// "replaced-<UUID>-<name>", or "replaced-<UUID>" where that would be too long a name.
fs::path setAsideName(const fs::path& destination)
{
    const auto prefix = "replaced-" + newUUIDText();
    auto name = prefix + "-" + destination.filename().string();
    return name.size() <= SystemCalls::nameLimit ? name : prefix;
}

// Its failure is the one that led here that the caller reports; this one leaves a trace.
void putBack(const fs::path& setAside, const fs::path& destination)
{
    try {
        FileMoves::moveItem(setAside, destination);
    } catch (const std::exception& error) {
        qCWarning(lcInstaller, "Could not put the set-aside bundle %s back to %s: %s", setAside.c_str(),
                  destination.c_str(), error.what());
    }
}

class WorkFolder {
public:
    explicit WorkFolder(fs::path path) : m_path(std::move(path)) { fs::create_directories(m_path); }
    ~WorkFolder()
    {
        std::error_code error;
        // After a failure, whatever is still set aside here could not be put back: it is the user's only
        // copy of that bundle, so the folder stays rather than take it along.
        if (std::uncaught_exceptions() > m_exceptionsAtStart) {
            fs::remove_all(m_path / "package", error);
            if (!fs::is_empty(m_path, error) || error) {
                qCWarning(lcInstaller, "Keeping the work folder %s: it holds bundles that could not be put back",
                          m_path.c_str());
                return;
            }
        }
        fs::remove_all(m_path, error);
        if (error)
            qCWarning(lcInstaller, "Could not remove the work folder %s: %s", m_path.c_str(), error.message().c_str());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    int m_exceptionsAtStart = std::uncaught_exceptions();
};

} // namespace

InstallError::InstallError(Kind kind, std::string payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
    , m_description(descriptionOf(m_kind, m_payload))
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

InstallError InstallError::nothingToInstall()
{
    return InstallError(Kind::nothingToInstall, {});
}

InstallError InstallError::notInstalled()
{
    return InstallError(Kind::notInstalled, {});
}

std::ostream& operator<<(std::ostream& stream, const InstallError& error)
{
    return stream << "InstallError(" << error.description() << ")";
}

InstallReceipt PackageInstaller::install(const fs::path& packageAt, const Product& product,
                                         const Release& release, const CancellationToken& cancellation) const
{
    cancellation.throwIfCancelled();
    const WorkFolder workFolder(stagingDirectory / newUUIDText());

    // bsdtar unpacks only into a folder that is there. Names in a package are UTF-8 whatever locale the
    // application was started in, and under "C" bsdtar would pass them over.
    const auto unpacked = workFolder.path() / "package";
    fs::create_directory(unpacked);
    if (isNoZIPArchive(packageAt))
        throw ProcessError("bsdtar", 1, "Not a ZIP archive");
    const ProcessRunner::Environment utf8{{"LC_ALL", "C.UTF-8"}};
    const auto listing = listingOf(ProcessRunner::output("/usr/bin/bsdtar", {"-t", "-v", "-f", packageAt.string()},
                                                         utf8, {cancellation, nullptr}));
    checkRoomFor(listing, packageAt, workFolder.path());

    // The sizes a listing announces may lie: bsdtar is stopped as soon as more bytes arrive than it
    // announced, and what arrived in its last moments is counted once it is done.
    const auto checkBytes = [&] {
        if (bytesBelow(unpacked) > listing.bytes)
            refuse("The package unpacks to more than it announces.");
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
    const auto placed = place(steps, workFolder.path());
    std::optional<InstallReceipt> previous;
    InstallReceipt receipt;
    try {
        std::vector<InstalledItem> items;
        for (const auto& step : steps) {
            const auto info = BundleInfo::read(step.destination);
            items.push_back({
                step.component.format,
                step.destination.string(),
                info && info->identifier ? info->identifier : step.component.bundleIdentifier,
                info && info->shortVersion ? *info->shortVersion : release.version,
            });
        }
        previous = receipts.receipt(product.id);
        receipt = {product.id, product.name, release.version, currentTime(), std::move(items)};
        receipts.save(receipt);
    } catch (...) {
        // Bundles without a receipt would be beyond this application's reach, and the ones they
        // replaced would go with the work folder.
        undo(placed);
        throw;
    }
    // Only now that the receipt names the new bundles may the old ones go.
    if (previous)
        discardDroppedItems(*previous, receipt.items);
    // Applications need no registration with the desktop on this platform.
    return receipt;
}

void PackageInstaller::uninstall(std::string_view productId) const
{
    const std::lock_guard lock(placingMutex());
    const auto receipt = receipts.receipt(productId);
    if (!receipt)
        throw InstallError::notInstalled();
    for (const auto& item : receipt->items)
        if (!isTrustworthy(item))
            throw fs::filesystem_error("Not a bundle this application installed", fs::path(item.path),
                                       std::make_error_code(std::errc::invalid_argument));
    for (const auto& item : receipt->items)
        if (identityOf(item.path))
            discard(item.path);
    receipts.removeReceipt(productId);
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
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0)
            throw InstallError::componentMissing(component.bundleName);
        // Moved into a plug-in folder, a link would install whatever it points at.
        if (S_ISLNK(info.st_mode) || holdsUnsafeItem(source))
            throw InstallError::unsafeComponent(component.bundleName);
        // Settings keep a folder as given ("~/plugins/./VST3"); the receipt must hold the path the
        // uninstall accepts.
        const auto folder = standardizedPath(*locations.folder(component.format));
        steps.push_back({component, source, folder / component.bundleName});
    }
    if (steps.empty())
        throw InstallError::nothingToInstall();
    return steps;
}

std::vector<PackageInstaller::PlacedBundle> PackageInstaller::place(const std::vector<Step>& steps,
                                                                    const fs::path& backups) const
{
    std::vector<PlacedBundle> placed;
    try {
        for (const auto& step : steps) {
            const auto folder = step.destination.parent_path();
            std::error_code error;
            fs::create_directories(folder, error);
            // Root passes this test everywhere; a refusal then comes from the moves below, undone alike.
            if (error || ::access(folder.c_str(), W_OK) != 0)
                throw InstallError::notWritable(folder.string());
            std::optional<fs::path> replaced;
            if (identityOf(step.destination)) {
                const auto setAside = backups / setAsideName(step.destination);
                FileMoves::moveItem(step.destination, setAside);
                replaced = setAside;
            }
            try {
                FileMoves::moveItem(step.source, step.destination);
            } catch (...) {
                if (replaced)
                    putBack(*replaced, step.destination);
                throw;
            }
            placed.push_back({step.destination, replaced});
        }
    } catch (...) {
        undo(placed);
        throw;
    }
    return placed;
}

void PackageInstaller::undo(const std::vector<PlacedBundle>& placed)
{
    for (auto bundle = placed.rbegin(); bundle != placed.rend(); ++bundle) {
        std::error_code error;
        fs::remove_all(bundle->destination, error);
        if (error)
            qCWarning(lcInstaller, "Could not remove the placed bundle %s: %s", bundle->destination.c_str(),
                      error.message().c_str());
        if (bundle->replaced)
            putBack(*bundle->replaced, bundle->destination);
    }
}

void PackageInstaller::discard(const fs::path& item) const
{
    if (!movesToTrash) {
        fs::remove_all(item);
        return;
    }
    Trash(trashDataHome.empty() ? RireriRevar::fromEnvironment().dataHome() : trashDataHome).trashItem(item);
}

void PackageInstaller::discardDroppedItems(const InstallReceipt& previous, const std::vector<InstalledItem>& kept) const
{
    // The folder of a format may have become another spelling of, or a link to, the folder it was:
    // what the new receipt names by another path is still never discarded.
    std::set<fs::path> keptPaths;
    std::set<FileIdentity> keptFiles;
    for (const auto& item : kept) {
        keptPaths.insert(standardizedPath(item.path));
        if (const auto identity = identityOf(item.path))
            keptFiles.insert(*identity);
    }
    for (const auto& item : previous.items) {
        if (!isTrustworthy(item) || keptPaths.contains(standardizedPath(item.path)))
            continue;
        const auto identity = identityOf(item.path);
        if (!identity || keptFiles.contains(*identity))
            continue;
        try {
            discard(item.path);
        } catch (const std::exception& error) {
            // What stays behind is a stray bundle, not a broken install.
            qCWarning(lcInstaller, "Could not discard %s, which the new release no longer has: %s",
                      item.path.c_str(), error.what());
        }
    }
}

} // namespace virodo

std::size_t std::hash<virodo::InstallError>::operator()(const virodo::InstallError& error) const
{
    return virodo::hashValues(static_cast<int>(error.kind()), error.payload());
}
