#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Cancellation.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallJournal.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/OperationLock.h"
#include "VirodoCore/Receipts.h"
#include "VirodoCore/Trash.h"

namespace virodo {

// Why a package could not be installed or a product uninstalled, in words for the user.
class InstallError : public std::exception {
public:
    enum class Kind {
        unsafeComponent,
        componentMissing,
        notWritable,
        nothingToInstall,
        notInstalled,
        unsafeWorkFolder,
        busy
    };

    static InstallError unsafeComponent(std::string bundleName);
    static InstallError componentMissing(std::string bundleName);
    static InstallError notWritable(std::string folder);
    static InstallError nothingToInstall();
    static InstallError notInstalled();
    // A work folder beside a plug-in folder that is there but no private folder of this user's own.
    static InstallError unsafeWorkFolder(std::string folder);
    // Another copy of the application is changing plug-ins.
    static InstallError busy();

    Kind kind() const noexcept { return m_kind; }
    // The bundle name or the folder; empty for the cases without one.
    const std::string& payload() const noexcept { return m_payload; }

    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const InstallError& other) const { return m_kind == other.m_kind && m_payload == other.m_payload; }

private:
    InstallError(Kind kind, std::string payload);

    Kind m_kind;
    std::string m_payload;
    std::string m_description;
};

std::ostream& operator<<(std::ostream& stream, const InstallError& error);

// A package refused before or while it unpacks, for what it is rather than for what bsdtar says of it: no
// ZIP archive, or one that would fill the disk. In words for the user, like InstallError.
class PackageError : public std::exception {
public:
    enum class Kind { notZIPArchive, exceedsFreeSpace, exceedsRatio, exceedsListing };

    static PackageError notZIPArchive();
    // Sizes in bytes.
    static PackageError exceedsFreeSpace(std::uintmax_t needed, std::uintmax_t available);
    static PackageError exceedsRatio(std::uintmax_t unpacked, std::uintmax_t ratio);
    static PackageError exceedsListing();

    Kind kind() const noexcept { return m_kind; }
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const PackageError& other) const
    {
        return m_kind == other.m_kind && m_description == other.m_description;
    }

private:
    PackageError(Kind kind, std::string description);

    Kind m_kind;
    std::string m_description;
};

std::ostream& operator<<(std::ostream& stream, const PackageError& error);

// Turns a verified package into installed bundles, one folder per format, and takes them away again.
// Holds nothing between calls; every call blocks its thread and may run on any thread. Within this
// process one install or uninstall at a time moves bundles, saves its receipt and discards old items,
// so two jobs never interleave in the install folders; across processes, an install, uninstall or
// recovery runs only while its process holds the operations' lock (`OperationLock`, "Operations.lock"
// beside the receipts' folder), so another copy of the application never takes back or sweeps what this
// one has under way.
//
// Old or new, never a mix: before its first change to a plug-in folder an operation records what it is
// about to do (`InstallJournal`); bundles are staged complete and synced on their folder's file system,
// swapped in by one rename each, and the receipt's saving (an uninstall: its removal) commits. Whatever
// stops it, a failure, a kill or a power cut, `recover` at the next start takes it back or finishes it.
struct PackageInstaller {
    // One planned move.
    struct Step {
        PackageComponent component;
        std::filesystem::path source;      // the unpacked folder + the bundle name
        std::filesystem::path destination; // the format's folder + the bundle name

        bool operator==(const Step&) const = default;
    };

    // What `recover` did, by product identifier.
    struct Recovery {
        std::vector<std::string> rolledBack;
        std::vector<std::string> rolledForward;
        // Records that could not be carried out to the end (a bundle that could not be put back, an
        // item the Trash refused, a record or receipt that cannot be read now); kept for the next start,
        // and the product's scan says so meanwhile. Also the records set aside as damaged or as naming
        // places that are not the application's.
        std::vector<std::string> unresolved;
        // Another process held the operations' lock, or an operation of this process did: nothing was
        // looked at, and the first install or uninstall of this process that runs alone recovers first.
        bool isPostponed = false;

        bool operator==(const Recovery&) const = default;
    };

    InstallLocations locations;
    ReceiptStore receipts;
    // Each operation works in a folder of its own below this one, removed when it ends.
    std::filesystem::path stagingDirectory;
    // Discarded items go to the Trash; false: they are deleted.
    bool movesToTrash = true;
    // The folder whose "Trash" takes discarded items (`RireriRevar::dataHome()`); empty: the one this
    // process's environment names at the time.
    std::filesystem::path trashDataHome = {};

    // Unpacks the package with bsdtar, stages the bundle of every component of a turned-on format on its
    // format folder's file system, swaps each into place (what was there is set aside), sets aside the
    // items of the previous receipt that this release no longer places, and saves the product's receipt:
    // the commit point. Only then are the set-aside items discarded (replaced bundles deleted, dropped
    // items discarded as `movesToTrash` says). Any failure before the commit leaves the install folders
    // and the receipt as they were. Throws InstallError, PackageError (for a package that is no ZIP
    // archive, one that would unpack to more than the disk holds or than a hundred times its size, and
    // one that unpacks to more than it announces; InstallError::busy while another process holds the
    // operations' lock), bsdtar's ProcessError, CancellationError when
    // `cancellation` fires before bundles move (bsdtar is stopped at once), or the file system's error.
    // `leftBehind`, when given, receives the previous receipt's items that this release no longer has and
    // that stay in their plug-in folders after the commit (the Trash refused them, or discarding failed).
    InstallReceipt install(const std::filesystem::path& packageAt, const Product& product, const Release& release,
                           const CancellationToken& cancellation = {},
                           std::vector<InstalledItem>* leftBehind = nullptr) const;

    // Sets aside every item of the product's receipt that is still there, removes the receipt (the commit
    // point), then discards the items. Items the receipt cannot vouch for (not an absolute path ending in
    // a bundle name of its format) fail the whole uninstall before anything is removed. The first item
    // that cannot be set aside or that the Trash could not take stops it, keeping the receipt and every
    // item. Throws InstallError::notInstalled without a receipt, InstallError::busy as `install` does.
    void uninstall(std::string_view productId) const;

    // At start, before the first scan and before any install or uninstall: takes back each operation a
    // kill or a power cut left uncommitted and finishes each committed one, then sweeps what nothing owns
    // any more: the staging folder, every file in `downloads` (none is owned before a job starts; empty:
    // none swept), temporary receipt files, and leftover work folders beside the plug-in folders (only
    // through folders that are this user's own and not links). A record is followed only when every place
    // it names is the application's; one that is not, or that does not decode, is set aside untouched, and
    // while one is, no work folder is swept. Never throws; what it could not do stays recorded for the next
    // start. While another process holds the operations' lock it does nothing and says so (`isPostponed`).
    Recovery recover(const std::filesystem::path& downloads = {}) const;

    // One step per component of a turned-on format, in component order; fails on the first unsafe name,
    // missing bundle, bundle that is a symbolic link, or bundle holding a device, FIFO, socket or a link
    // that leads out of the bundle, and with nothingToInstall when no step remains. Exposed for its tests.
    std::vector<Step> plan(const Release& release, const std::filesystem::path& unpacked) const;

private:
    // `recover` under the operations' lock.
    Recovery recoverHolding(const std::filesystem::path& downloads) const;
    enum class Resolution { finished, takenBack, kept, foreign };
    // One record, as a start's recovery carries it out: finished when its receipt says it committed, else
    // taken back. `kept`: not carried out to the end (or its receipt could not be read), the record stays;
    // `foreign`: it names places that are not the application's and was not followed.
    Resolution resolve(const PendingOperation& operation, const InstallJournal& journal) const;
    // Before an operation on the product saves its record: a record an earlier one kept is carried out
    // first, and one that still cannot be, or cannot be read, is set aside rather than written over, its
    // work folders kept from the sweep until an operation on the product finishes. Throws the file
    // system's error when it can be neither.
    void resolveEarlierRecord(std::string_view productId, const InstallJournal& journal) const;
    // The operations' lock, with a recovery postponed at start carried out first when nothing else in
    // this process holds it; throws InstallError::busy.
    OperationLock takeOperationLock() const;
    Trash trash() const;
    // Whether the Trash would take the item, when it is to go there; tells why not.
    bool canDiscard(const std::filesystem::path& item) const;
    void discard(const std::filesystem::path& item, const std::filesystem::path& origin, bool toTrash) const;
    // After the commit: finishes what the operation left, discards its set-aside items and closes it.
    // Whether it closed; otherwise its record stays for the next start.
    bool finish(const PendingOperation& operation, const InstallJournal& journal) const;
    // Whether every place the record names is one of the application's: a bundle directly in a plug-in
    // folder (today's, or one the record's receipt or the product's `current` one places items in), work
    // folders in the staging folder or in a work container beside a plug-in folder, and the rest inside them.
    bool isOwnRecord(const PendingOperation& operation, const std::optional<InstallReceipt>& current) const;
    // `keepsWorkFolders`: a record that could not be read may own any of them.
    void sweep(const std::filesystem::path& downloads, const std::set<std::filesystem::path>& kept,
               bool keepsWorkFolders) const;
};

} // namespace virodo

template <>
struct std::hash<virodo::InstallError> {
    std::size_t operator()(const virodo::InstallError& error) const;
};
