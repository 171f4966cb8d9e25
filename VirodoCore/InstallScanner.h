#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/Receipts.h"

namespace virodo {

// What a scan found of one product.
struct InstalledProduct {
    std::string productId;
    // A managed product's receipt version; else the highest version among `items`; absent when none is known.
    std::optional<std::string> version = {};
    std::vector<InstalledItem> items = {};
    // Receipt items that are gone, as the receipt has them; always empty when not managed.
    std::vector<InstalledItem> missing = {};
    // Bundles of the product found in the search folders that are not counted in `items`.
    std::vector<InstalledItem> otherCopies = {};
    // The product's receipt could be read.
    bool isManaged = false;
    // An install, update or uninstall of the product was cut short and is not yet taken back or finished
    // (`PackageInstaller::recover`), or its record was set aside as damaged and no operation on the
    // product has finished since: the rest tells a state in between, not an installation.
    bool isBeingRepaired = false;

    // Whether the release orders strictly after the installed version; false when either is unknown.
    bool needsUpdate(const std::optional<Release>& to) const;

    bool operator==(const InstalledProduct&) const = default;
};

// What scans have read, kept for the next ones: each receipt and each Info.plist parsed, beside the
// identity of the file it came from (device, inode, size, modification and change times), so that a file
// changed in any way is read again and one that did not change is only looked at. Safe to share between
// threads.
class InstallScanCache;

// Tells what of each product is on this machine, from its receipt and from its own bundle names looked up
// in the folders where bundles of each format belong. Copies share one cache, which makes a scan cheaper
// and never changes its result: a scan gives what a scan by a new scanner would give.
//
// A scan never fails and never writes: unreadable receipts count as none, and a candidate that cannot be
// tested (missing or unreadable folder, a name too long for the file system) is simply not there. A folder
// in which many names are looked up is listed once; an unlistable one has its names tested one by one.
struct InstallScanner {
    InstallLocations locations;
    ReceiptStore receipts;
    std::filesystem::path home;
    SystemFolders system = {};
    std::shared_ptr<InstallScanCache> cache = newCache();
    // Items an install left in their plug-in folders though its release no longer has them, by product:
    // found at their paths, while they are there, as other copies of the product.
    std::map<std::string, std::vector<InstalledItem>> leftBehind = {};

    // Products with nothing found are left out; of repeated identifiers the last one's result stands.
    // What the cache holds of files none of the products named is dropped.
    std::map<std::string, InstalledProduct> scan(const std::vector<Product>& products) const;
    // Nothing when the product has no receipt, none of its bundles was found and no operation on it is
    // pending.
    std::optional<InstalledProduct> scan(const Product& product) const;
    // `installed` with the product's entry scanned afresh, as after its install or uninstall: what a full
    // scan gives, as long as what it found of the other products has not changed since.
    std::map<std::string, InstalledProduct> rescan(std::map<std::string, InstalledProduct> installed,
                                                   const Product& product) const;

    static std::shared_ptr<InstallScanCache> newCache();
};

} // namespace virodo

template <>
struct std::hash<virodo::InstalledProduct> {
    std::size_t operator()(const virodo::InstalledProduct& product) const;
};
