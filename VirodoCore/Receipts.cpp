/*
 * Encodes receipts and their items as JSON objects with named fields, and keeps one receipt per
 * product in a file of the receipts folder, reading through AtomicFile::read and writing through
 * AtomicFile::write. `receipt` turns file errors into nothing, while `stored` reports them and
 * tells a missing file apart from one that is there but does not decode. `removeReceipt` syncs the
 * folder after deleting, and the hashes combine the same fields that equality compares.
 */
#include "VirodoCore/Receipts.h"

#include <system_error>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/Hashing.h"
#include "VirodoCore/SystemCalls.h"

namespace virodo {

std::string InstalledItem::name() const
{
    // Scans ask every item: a path that ends in its name gives it without being taken apart.
    if (!path.empty() && path.back() != '/')
        return path.substr(path.rfind('/') + 1);
    std::filesystem::path bundle(path);
    // A trailing slash leaves an empty file name, so the loop climbs: "/x/Echo.vst3/" becomes
    // "/x/Echo.vst3", giving "Echo.vst3". "/" and an empty path have no relative part, so they
    // give an empty name.
    while (!bundle.has_filename() && bundle.has_relative_path())
        bundle = bundle.parent_path();
    return bundle.filename().string();
}

Json InstalledItem::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "format", format);
    JSONFields::set(json, "path", path);
    JSONFields::set(json, "bundleIdentifier", bundleIdentifier);
    JSONFields::set(json, "version", version);
    return json;
}

InstalledItem InstalledItem::fromJSON(const Json& json)
{
    JSONFields::object(json, "InstalledItem");
    // Aggregate order must follow the struct's fields, and the keys must match those `toJSON`
    // writes.
    return {
        JSONFields::required<PluginFormat>(json, "format"),
        JSONFields::required<std::string>(json, "path"),
        JSONFields::optional<std::string>(json, "bundleIdentifier"),
        JSONFields::optional<std::string>(json, "version"),
    };
}

Json InstallReceipt::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "productId", productId);
    JSONFields::set(json, "productName", productName);
    JSONFields::set(json, "version", version);
    JSONFields::set(json, "installedAt", installedAt);
    JSONFields::set(json, "items", items);
    return json;
}

InstallReceipt InstallReceipt::fromJSON(const Json& json)
{
    JSONFields::object(json, "InstallReceipt");
    return {
        JSONFields::required<std::string>(json, "productId"),
        JSONFields::required<std::string>(json, "productName"),
        JSONFields::required<std::string>(json, "version"),
        JSONFields::required<Timestamp>(json, "installedAt"),
        JSONFields::required<std::vector<InstalledItem>>(json, "items"),
    };
}

// Does not check the identifier; callers test `isValidProductId` before naming a file.
std::string ReceiptStore::fileName(std::string_view productId) { return std::string(productId) + ".json"; }

std::filesystem::path ReceiptStore::fileFor(std::string_view productId) const
{
    return m_directory / fileName(productId);
}

std::optional<InstallReceipt> ReceiptStore::receipt(std::string_view productId) const
{
    try {
        return stored(productId).receipt;
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

ReceiptStore::Stored ReceiptStore::stored(std::string_view productId) const
{
    // An invalid identifier gives no file and no receipt without touching the disk.
    if (!isValidProductId(productId))
        return {};
    const auto file = fileFor(productId);
    std::error_code error;
    const auto bytes = AtomicFile::read(file, error);
    if (error)
        SystemCalls::throwFileError("cannot read the receipt", file, error);
    std::error_code unreachable;
    // Something counts as there when bytes were read, or when anything, even a dangling link,
    // stands at the path; symlink_status does not follow the link, and a path that cannot be
    // reached counts as absent.
    Stored stored{bytes || std::filesystem::exists(std::filesystem::symlink_status(file, unreachable))};
    if (bytes) {
        try {
            // Content that does not decode leaves `isThere` true with no receipt, so recovery can
            // tell a damaged receipt from none.
            stored.receipt = QuillmoorJSON::decoder().decode<InstallReceipt>(*bytes);
        } catch (const DecodingError&) {
        }
    }
    return stored;
}

void ReceiptStore::save(const InstallReceipt& receipt) const
{
    // Checked before any write, so an invalid identifier never creates the folder or a file.
    if (!isValidProductId(receipt.productId))
        throw std::filesystem::filesystem_error("Not a valid file name", fileFor(receipt.productId),
                                                std::make_error_code(std::errc::invalid_argument));
    AtomicFile::write(fileFor(receipt.productId), QuillmoorJSON::encoder(true).encode(receipt));
}

void ReceiptStore::removeReceipt(std::string_view productId) const
{
    if (!isValidProductId(productId))
        return;
    const auto file = fileFor(productId);
    // A path that cannot be reached (a file where the folder should be) has nothing to remove either.
    std::error_code unreachable;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, unreachable)))
        return;
    detail::crashPoint();
    std::filesystem::remove(file);
    // Removing an uninstalled product's receipt is the commit point of its uninstall: it must last.
    SystemCalls::syncFolder(m_directory);
}

std::vector<InstallReceipt> ReceiptStore::all() const
{
    std::vector<InstallReceipt> receipts;
    std::error_code error;
    // A folder that cannot be listed gives an empty list; a later listing error stops with what
    // was gathered so far.
    std::filesystem::directory_iterator entries(m_directory, error);
    if (error)
        return receipts;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        const auto& path = entries->path();
        if (path.extension() != ".json")
            continue;
        const auto bytes = AtomicFile::read(path);
        // Files giving no bytes or not decoding are skipped rather than failing the whole listing.
        if (!bytes)
            continue;
        try {
            receipts.push_back(QuillmoorJSON::decoder().decode<InstallReceipt>(*bytes));
        } catch (const DecodingError&) {
        }
    }
    return receipts;
}

} // namespace virodo

std::size_t std::hash<virodo::InstalledItem>::operator()(const virodo::InstalledItem& item) const
{
    // Hashes the same fields the defaulted equality compares, so equal items hash alike.
    return virodo::hashValues(item.format, item.path, item.bundleIdentifier, item.version);
}

std::size_t std::hash<virodo::InstallReceipt>::operator()(const virodo::InstallReceipt& receipt) const
{
    return virodo::hashValues(receipt.productId, receipt.productName, receipt.version, receipt.installedAt,
                              receipt.items);
}
