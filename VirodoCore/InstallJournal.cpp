/*
 * Keeps one JSON record per product in the journal folder, written atomically by `save` and read
 * back by `all`, `record` and `pendingProducts`. A record that fails to decode, or that belongs to
 * another name, is never deleted. Instead, `setAside` renames it with a damaged mark and a fresh
 * UUID, and `settle` later swaps that mark for a settled one, after which `pendingProducts` stops
 * counting it. Every rename and removal syncs the folder.
 */
#include "VirodoCore/InstallJournal.h"

#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <QLoggingCategory>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/SystemCalls.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcJournal, "virodo.core.installjournal")

} // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path)
{
    // lstat rather than stat, so a symbolic link is identified as itself rather than its target.
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino)};
}

Json FileIdentity::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "device", device);
    JSONFields::set(json, "inode", inode);
    return json;
}

FileIdentity FileIdentity::fromJSON(const Json& json)
{
    JSONFields::object(json, "FileIdentity");
    return {JSONFields::required<std::int64_t>(json, "device"), JSONFields::required<std::int64_t>(json, "inode")};
}

Json PendingOperation::Move::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "destination", destination);
    JSONFields::set(json, "staged", staged);
    JSONFields::set(json, "setAside", setAside);
    JSONFields::set(json, "previous", previous);
    JSONFields::set(json, "stagedIdentity", stagedIdentity);
    return json;
}

PendingOperation::Move PendingOperation::Move::fromJSON(const Json& json)
{
    JSONFields::object(json, "Move");
    return {
        JSONFields::required<std::string>(json, "destination"),
        JSONFields::required<std::string>(json, "staged"),
        JSONFields::required<std::string>(json, "setAside"),
        JSONFields::optional<FileIdentity>(json, "previous"),
        JSONFields::optional<FileIdentity>(json, "stagedIdentity"),
    };
}

Json PendingOperation::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "productId", productId);
    JSONFields::set(json, "fromVersion", fromVersion);
    JSONFields::set(json, "toVersion", toVersion);
    JSONFields::set(json, "receipt", receipt);
    JSONFields::set(json, "placed", placed);
    JSONFields::set(json, "removed", removed);
    JSONFields::set(json, "workFolders", workFolders);
    JSONFields::set(json, "movesToTrash", movesToTrash);
    return json;
}

PendingOperation PendingOperation::fromJSON(const Json& json)
{
    JSONFields::object(json, "PendingOperation");
    return {
        JSONFields::required<std::string>(json, "productId"),
        JSONFields::optional<std::string>(json, "fromVersion"),
        JSONFields::optional<std::string>(json, "toVersion"),
        JSONFields::optional<InstallReceipt>(json, "receipt"),
        JSONFields::required<std::vector<Move>>(json, "placed"),
        JSONFields::required<std::vector<Move>>(json, "removed"),
        JSONFields::required<std::vector<std::string>>(json, "workFolders"),
        JSONFields::required<bool>(json, "movesToTrash"),
    };
}

void InstallJournal::save(const PendingOperation& operation) const
{
    // The product id becomes a file name, so an invalid one is refused before anything is written.
    if (!isValidProductId(operation.productId))
        throw std::filesystem::filesystem_error("Not a valid file name", m_directory / operation.productId,
                                                std::make_error_code(std::errc::invalid_argument));
    AtomicFile::write(m_directory / (operation.productId + ".json"), QuillmoorJSON::encoder(true).encode(operation));
}

void InstallJournal::remove(std::string_view productId) const
{
    // An invalid id cannot name a record, so there is nothing to remove.
    if (!isValidProductId(productId))
        return;
    detail::crashPoint();
    std::error_code error;
    // A missing file or a removal error makes remove return false, so the folder is synced only
    // after an actual removal.
    if (std::filesystem::remove(m_directory / (std::string(productId) + ".json"), error))
        SystemCalls::syncFolder(m_directory);
}

namespace {

// setAside appends ".damaged-<UUID>" to "<product>.json", and settle replaces the damaged mark
// with the settled one in the same position.
constexpr std::string_view damagedMark = ".json.damaged-";
constexpr std::string_view settledMark = ".json.settled-";

// The product of a record set aside and not settled, from its file name.
std::optional<std::string> setAsideProduct(const std::string& name)
{
    // Example: "abc.json.damaged-<UUID>" gives "abc"; a settled name has no damaged mark and gives
    // nothing.
    const auto mark = name.find(damagedMark);
    if (mark == std::string::npos || !isValidProductId(std::string_view(name).substr(0, mark)))
        return std::nullopt;
    return name.substr(0, mark);
}

// The record in the file at `path`, which must be there; throws DecodingError for one that does not decode
// or is not the record of its file name, the file system's error for one that cannot be read now.
PendingOperation readRecord(const std::filesystem::path& path)
{
    std::error_code error;
    const auto bytes = AtomicFile::read(path, error);
    if (error)
        throw std::filesystem::filesystem_error("cannot read", path, error);
    // A read that reports no error but returns no bytes counts as damaged, not as unreadable.
    if (!bytes)
        throw DecodingError("Not a record");
    auto operation = QuillmoorJSON::decoder().decode<PendingOperation>(*bytes);
    // The stem of "abc.json" is "abc", so a file holding another product's record is treated as
    // damaged.
    if (path.stem() != operation.productId)
        throw DecodingError("Not the record of its file name");
    return operation;
}

} // namespace

std::set<std::string> InstallJournal::pendingProducts() const
{
    std::set<std::string> products;
    std::error_code error;
    // A listing error ends the loop quietly, keeping the products found so far.
    for (std::filesystem::directory_iterator entry(m_directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        // A set-aside file ends in a UUID rather than ".json", so it reaches the second branch.
        if (path.extension() == ".json" && isValidProductId(path.stem().string()))
            products.insert(path.stem().string());
        else if (const auto product = setAsideProduct(path.filename().string()))
            products.insert(*product);
    }
    return products;
}

InstallJournal::Records InstallJournal::all() const
{
    Records records;
    std::error_code error;
    std::filesystem::directory_iterator entry(m_directory, error), end;
    // No folder yet holds no records.
    if (error == std::errc::no_such_file_or_directory)
        return records;
    for (; !error && entry != end; entry.increment(error)) {
        const auto& path = entry->path();
        // Settled files carry a different mark, so only unsettled ones set the flag.
        if (path.filename().string().find(damagedMark) != std::string::npos)
            records.holdsSetAside = true;
        // Set-aside and settled files end in a UUID, so they are never read as records.
        if (path.extension() != ".json")
            continue;
        try {
            records.operations.push_back(readRecord(path));
        } catch (const DecodingError&) {
            records.damaged.push_back(path);
        } catch (const std::filesystem::filesystem_error&) {
            records.unreadable.push_back(path);
        }
    }
    // An error part-way through the listing, or any error opening the folder other than its
    // absence, marks the result incomplete.
    if (error)
        records.isComplete = false;
    return records;
}

std::optional<PendingOperation> InstallJournal::record(std::string_view productId) const
{
    if (!isValidProductId(productId))
        return std::nullopt;
    const auto path = m_directory / (std::string(productId) + ".json");
    std::error_code error;
    // symlink_status does not follow links; only a missing entry means no record, and other errors
    // fall through to readRecord, which reports them.
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    return readRecord(path);
}

void InstallJournal::setAside(const std::filesystem::path& record) const
{
    detail::crashPoint();
    // The UUID keeps two set-aside records of the same product from colliding.
    const auto aside = record.parent_path() / (record.filename().string() + ".damaged-" + newUUIDText());
    std::filesystem::rename(record, aside);
    SystemCalls::syncFolder(m_directory);
}

void InstallJournal::settle(std::string_view productId) const
{
    std::vector<std::filesystem::path> settled;
    std::error_code error;
    // Matching names are collected first and renamed afterwards, so the renames do not disturb the
    // listing.
    for (std::filesystem::directory_iterator entry(m_directory, error), end; !error && entry != end;
         entry.increment(error))
        if (setAsideProduct(entry->path().filename().string()) == productId)
            settled.push_back(entry->path());
    for (const auto& record : settled) {
        auto name = record.filename().string();
        // setAsideProduct matched this name, so the damaged mark is present and find cannot return
        // npos.
        name.replace(name.find(damagedMark), damagedMark.size(), settledMark);
        // A failed rename is logged and the loop goes on; that file keeps the product pending.
        try {
            detail::crashPoint();
            std::filesystem::rename(record, m_directory / name);
            SystemCalls::syncFolder(m_directory);
        } catch (const std::exception& failure) {
            qCWarning(lcJournal, "Could not settle the record set aside at %s: %s", record.c_str(), failure.what());
        }
    }
}

} // namespace virodo
