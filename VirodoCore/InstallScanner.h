#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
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
    // (`PackageInstaller::recover`): the rest tells a state in between, not an installation.
    bool isBeingRepaired = false;

    // Whether the release orders strictly after the installed version; false when either is unknown.
    bool needsUpdate(const std::optional<Release>& to) const;

    bool operator==(const InstalledProduct&) const = default;
};

// Tells what of each product is on this machine, from its receipt and from its own bundle names looked up
// in the folders where bundles of each format belong. Keeps nothing between scans.
//
// A scan never fails and never writes: unreadable receipts count as none, and a candidate that cannot be
// tested (missing or unreadable folder, a name too long for the file system) is simply not there. Folders
// are never listed: only the product's named candidates are tested.
struct InstallScanner {
    InstallLocations locations;
    ReceiptStore receipts;
    std::filesystem::path home;
    SystemFolders system = {};

    // Products with nothing found are left out; of repeated identifiers the last one's result stands.
    std::map<std::string, InstalledProduct> scan(const std::vector<Product>& products) const;
    // Nothing when the product has no receipt, none of its bundles was found and no operation on it is
    // pending.
    std::optional<InstalledProduct> scan(const Product& product) const;
};

} // namespace virodo

template <>
struct std::hash<virodo::InstalledProduct> {
    std::size_t operator()(const virodo::InstalledProduct& product) const;
};
