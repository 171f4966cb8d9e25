#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Cancellation.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/Receipts.h"

namespace virodo {

// Why a package could not be installed or a product uninstalled, in words for the user.
class InstallError : public std::exception {
public:
    enum class Kind { unsafeComponent, componentMissing, notWritable, nothingToInstall, notInstalled };

    static InstallError unsafeComponent(std::string bundleName);
    static InstallError componentMissing(std::string bundleName);
    static InstallError notWritable(std::string folder);
    static InstallError nothingToInstall();
    static InstallError notInstalled();

    Kind kind() const noexcept { return m_kind; }
    // The bundle name or the folder; empty for the cases without one.
    const std::string& payload() const noexcept { return m_payload; }

    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const InstallError& other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    InstallError(Kind kind, std::string payload);

    Kind m_kind;
    std::string m_payload;
    std::string m_description;
};

std::ostream& operator<<(std::ostream& stream, const InstallError& error);

// Turns a verified package into installed bundles, one folder per format, and takes them away again.
// Holds nothing between calls; every call blocks its thread and may run on any thread. Within this
// process one install or uninstall at a time moves bundles, saves its receipt and discards old items,
// so two jobs never interleave in the install folders.
struct PackageInstaller {
    // One planned move.
    struct Step {
        PackageComponent component;
        std::filesystem::path source;       // the unpacked folder + the bundle name
        std::filesystem::path destination;  // the format's folder + the bundle name

        bool operator==(const Step&) const = default;
    };

    // One bundle moved in, and where the bundle that was at its place is set aside, if there was one.
    struct PlacedBundle {
        std::filesystem::path destination;
        std::optional<std::filesystem::path> replaced;

        bool operator==(const PlacedBundle&) const = default;
    };

    InstallLocations locations;
    ReceiptStore receipts;
    // Each install works in a folder of its own below this one, removed when the install ends.
    std::filesystem::path stagingDirectory;
    // Discarded items go to the Trash; false: they are deleted.
    bool movesToTrash = true;
    // The folder whose "Trash" takes discarded items (`RireriRevar::dataHome()`); empty: the one this
    // process's environment names at the time.
    std::filesystem::path trashDataHome = {};

    // Unpacks the package with bsdtar, moves the bundle of every component of a turned-on format into its
    // format's folder (setting aside what was there), saves the product's receipt, and only then discards
    // the items of the previous receipt that this release no longer places. Any failure before the receipt
    // is saved leaves the install folders as they were. Throws InstallError, bsdtar's ProcessError (also for
    // a package that is no ZIP archive, one that would unpack to more than the disk holds or than a
    // hundred times its size, and one that unpacks to more than it announces), CancellationError when
    // `cancellation` fires before bundles move (bsdtar is stopped at once), or the file system's error.
    InstallReceipt install(const std::filesystem::path& packageAt, const Product& product,
                           const Release& release, const CancellationToken& cancellation = {}) const;

    // Discards every item of the product's receipt that is still there, then the receipt. Items the
    // receipt cannot vouch for (not an absolute path ending in a bundle name of its format) fail the whole
    // uninstall before anything is removed. The first item that cannot be discarded stops it, keeping the
    // receipt. Throws InstallError::notInstalled without a receipt.
    void uninstall(std::string_view productId) const;

    // The steps of install, exposed for its tests.

    // One step per component of a turned-on format, in component order; fails on the first unsafe name,
    // missing bundle, bundle that is a symbolic link, or bundle holding a device, FIFO, socket or a link
    // that leads out of the bundle, and with nothingToInstall when no step remains.
    std::vector<Step> plan(const Release& release, const std::filesystem::path& unpacked) const;

    // Moves each step's bundle into place, setting aside what it replaces in `backups`. A failure removes
    // what was placed and puts back what was set aside before it is thrown; the placed bundles are
    // returned so that a later failure can do the same with `undo`.
    std::vector<PlacedBundle> place(const std::vector<Step>& steps, const std::filesystem::path& backups) const;
    // Newest first: removes each placed bundle and puts back the one it replaced. Never throws.
    static void undo(const std::vector<PlacedBundle>& placed);

private:
    void discard(const std::filesystem::path& item) const;
    void discardDroppedItems(const InstallReceipt& previous, const std::vector<InstalledItem>& kept) const;
};

} // namespace virodo

template <>
struct std::hash<virodo::InstallError> {
    std::size_t operator()(const virodo::InstallError& error) const;
};
