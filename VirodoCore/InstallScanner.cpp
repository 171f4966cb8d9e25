#include "VirodoCore/InstallScanner.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "VirodoCore/Hashing.h"
#include "VirodoCore/InstallJournal.h"
#include "VirodoCore/SemanticVersion.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;

// A bundle file name to look for in the folders of its format.
struct WantedName {
    PluginFormat format;
    std::string fileName;
};

// Whether anything is at the path, links followed. A path the system would read cut short at a NUL names
// nothing; one it cannot take or reach (too long, not a folder on the way) has nothing there.
bool existsAt(const fs::path& path)
{
    if (path.native().find('\0') != std::string::npos)
        return false;
    std::error_code error;
    return fs::exists(path, error);
}

// The last component of a receipt item's path, when it can stand for one entry inside a folder: "" and
// "." would name the folder itself, ".." its parent.
std::optional<std::string> plainFileName(const InstalledItem& item)
{
    auto name = item.name();
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

// The release's safe bundle names, then the receipt's own names not among them yet, so that a bundle of
// an older release is still found.
std::vector<WantedName> wantedNames(const Product& product, const std::optional<InstallReceipt>& receipt)
{
    std::vector<WantedName> wanted;
    if (product.latestRelease) {
        for (const auto& component : product.latestRelease->components) {
            if (component.isSafeBundleName())
                wanted.push_back({component.format, component.bundleName});
        }
    }
    if (!receipt)
        return wanted;
    for (const auto& item : receipt->items) {
        auto name = plainFileName(item);
        if (!name)
            continue;
        const bool isWanted = std::ranges::any_of(wanted, [&](const WantedName& other) {
            return other.format == item.format && other.fileName == *name;
        });
        if (!isWanted)
            wanted.push_back({item.format, std::move(*name)});
    }
    return wanted;
}

// A managed item as the bundle has it now; what the bundle does not say stays as the receipt has it.
InstalledItem refreshed(InstalledItem item)
{
    if (const auto info = BundleInfo::read(item.path)) {
        if (info->identifier)
            item.bundleIdentifier = info->identifier;
        if (info->shortVersion)
            item.version = info->shortVersion;
    }
    return item;
}

InstalledProduct managedProduct(const Product& product, const InstallReceipt& receipt,
                                const std::vector<InstalledItem>& hits)
{
    InstalledProduct result{.productId = product.id, .version = receipt.version, .isManaged = true};
    std::set<fs::path> receiptPlaces;
    for (const auto& item : receipt.items) {
        const fs::path path(item.path);
        receiptPlaces.insert(standardizedPath(path));
        // A relative path would name a place only by the directory this process happens to run in.
        if (path.is_absolute() && existsAt(path))
            result.items.push_back(refreshed(item));
        else
            result.missing.push_back(item);
    }
    for (const auto& hit : hits) {
        if (!receiptPlaces.contains(standardizedPath(hit.path)))
            result.otherCopies.push_back(hit);
    }
    return result;
}

// The highest version among the items; of equal versions the first found stands.
std::optional<std::string> highestVersion(const std::vector<InstalledItem>& items)
{
    std::optional<std::string> highest;
    for (const auto& item : items) {
        if (item.version && (!highest || SemanticVersion(*highest) < SemanticVersion(*item.version)))
            highest = item.version;
    }
    return highest;
}

std::optional<InstalledProduct> unmanagedProduct(const Product& product, const InstallLocations& locations,
                                                 const std::vector<InstalledItem>& hits)
{
    if (hits.empty())
        return std::nullopt;

    std::vector<InstalledItem> items;
    for (const auto& hit : hits) {
        const auto configured = locations.folder(hit.format);
        if (configured && standardizedPath(fs::path(hit.path).parent_path()) == standardizedPath(*configured))
            items.push_back(hit);
    }

    std::vector<InstalledItem> otherCopies;
    if (items.empty()) {
        items = hits;
    } else {
        for (const auto& hit : hits) {
            if (std::ranges::find(items, hit) == items.end())
                otherCopies.push_back(hit);
        }
    }

    auto version = highestVersion(items);
    return InstalledProduct{product.id, std::move(version), std::move(items), {}, std::move(otherCopies), false};
}

} // namespace

bool InstalledProduct::needsUpdate(const std::optional<Release>& to) const
{
    if (!to || !version)
        return false;
    return SemanticVersion(*version) < to->semanticVersion();
}

std::map<std::string, InstalledProduct> InstallScanner::scan(const std::vector<Product>& products) const
{
    std::map<std::string, InstalledProduct> found;
    for (const auto& product : products) {
        if (auto result = scan(product))
            found.insert_or_assign(product.id, std::move(*result));
        else
            found.erase(product.id);
    }
    return found;
}

std::optional<InstalledProduct> InstallScanner::scan(const Product& product) const
{
    const auto receipt = receipts.receipt(product.id);

    // Every folder is tried for every name: one bundle may lie in several of them.
    std::vector<InstalledItem> hits;
    for (const auto& wanted : wantedNames(product, receipt)) {
        for (const auto& folder : locations.searchFolders(wanted.format, home, system)) {
            const auto candidate = folder / wanted.fileName;
            if (!existsAt(candidate))
                continue;
            const auto info = BundleInfo::read(candidate);
            hits.push_back({wanted.format, candidate.string(), info ? info->identifier : std::nullopt,
                            info ? info->shortVersion : std::nullopt});
        }
    }

    auto result = receipt ? managedProduct(product, *receipt, hits) : unmanagedProduct(product, locations, hits);
    if (InstallJournal(receipts).isPending(product.id)) {
        if (!result)
            result = InstalledProduct{.productId = product.id};
        result->isBeingRepaired = true;
    }
    return result;
}

} // namespace virodo

std::size_t std::hash<virodo::InstalledProduct>::operator()(const virodo::InstalledProduct& product) const
{
    return virodo::hashValues(product.productId, product.version, product.items, product.missing,
                              product.otherCopies, product.isManaged, product.isBeingRepaired);
}
