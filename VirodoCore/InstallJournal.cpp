#include "VirodoCore/InstallJournal.h"

#include <system_error>

#include <sys/stat.h>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/SystemCalls.h"

namespace virodo {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path)
{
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
    if (!isValidProductId(operation.productId))
        throw std::filesystem::filesystem_error("Not a valid file name", m_directory / operation.productId,
                                                std::make_error_code(std::errc::invalid_argument));
    AtomicFile::write(m_directory / (operation.productId + ".json"), QuillmoorJSON::encoder(true).encode(operation));
}

void InstallJournal::remove(std::string_view productId) const
{
    if (!isValidProductId(productId))
        return;
    detail::crashPoint();
    std::error_code error;
    if (std::filesystem::remove(m_directory / (std::string(productId) + ".json"), error))
        SystemCalls::syncFolder(m_directory);
}

std::set<std::string> InstallJournal::pendingProducts() const
{
    std::set<std::string> products;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(m_directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        if (path.extension() == ".json" && isValidProductId(path.stem().string()))
            products.insert(path.stem().string());
    }
    return products;
}

std::vector<PendingOperation> InstallJournal::all(std::vector<std::filesystem::path>* unreadable) const
{
    std::vector<PendingOperation> operations;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(m_directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        if (path.extension() != ".json")
            continue;
        try {
            const auto bytes = AtomicFile::read(path);
            if (!bytes)
                throw DecodingError("Not readable");
            auto operation = QuillmoorJSON::decoder().decode<PendingOperation>(*bytes);
            if (path.stem() != operation.productId)
                throw DecodingError("Not the record of its file name");
            operations.push_back(std::move(operation));
        } catch (const DecodingError&) {
            if (unreadable)
                unreadable->push_back(path);
        }
    }
    return operations;
}

} // namespace virodo
