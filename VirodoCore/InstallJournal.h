#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Encoding.h"
#include "VirodoCore/Receipts.h"

namespace virodo {

// Which file a path names, a link counting as itself; kept across restarts by the file systems plug-in
// folders live on, so that a record can tell the bundle that was at a place from one moved there since.
struct FileIdentity {
    std::int64_t device = 0;
    std::int64_t inode = 0;

    // Nothing when nothing is at the path.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);

    Json toJSON() const;
    static FileIdentity fromJSON(const Json& json);
    auto operator<=>(const FileIdentity&) const = default;
};

// What an install, update or uninstall of one product is about to do, on disk from before its first
// change to a plug-in folder until its last step, so that the next start can take it back or finish it.
// Its receipt's saving (an uninstall: the receipt's removal) is the commit point.
struct PendingOperation {
    // One bundle on the move, each place on the destination's file system. Placed: the new bundle at
    // `staged` goes to `destination`, and what was there to `setAside`. Removed (an item an update drops,
    // or one being uninstalled): `destination` goes to `setAside`; `staged` is empty.
    struct Move {
        std::string destination;
        std::string staged;
        std::string setAside;
        // What was at `destination` when the operation was planned.
        std::optional<FileIdentity> previous;
        // The staged bundle, recorded once staged and before it is swapped in: the one thing a roll-back
        // may take out of `destination`. Absent in records from before it was kept.
        std::optional<FileIdentity> stagedIdentity = {};

        Json toJSON() const;
        static Move fromJSON(const Json& json);
        bool operator==(const Move&) const = default;
    };

    std::string productId;
    std::optional<std::string> fromVersion = {};
    std::optional<std::string> toVersion = {};
    // An install's new receipt; absent for an uninstall.
    std::optional<InstallReceipt> receipt = {};
    std::vector<Move> placed = {};
    std::vector<Move> removed = {};
    // The folders the operation keeps its bundles in, outside the plug-in folders; they go at its end.
    std::vector<std::string> workFolders = {};
    // How removed items and set-aside ones are discarded: to the Trash, or deleted.
    bool movesToTrash = true;

    Json toJSON() const;
    static PendingOperation fromJSON(const Json& json);
    bool operator==(const PendingOperation&) const = default;
};

// The records of operations under way, "<product id>.json" each in the "Pending" folder beside the
// receipts they are about. A record that cannot guide a recovery (damaged, or naming places that are not
// the application's) is set aside in the folder, never deleted: "<file name>.damaged-<UUID>" keeps its
// product reading as pending until an operation on the product finishes, which makes it
// "<file name>.settled-<UUID>".
class InstallJournal {
public:
    explicit InstallJournal(const ReceiptStore& receipts) : m_directory(receipts.directory() / "Pending") { }

    const std::filesystem::path& directory() const { return m_directory; }

    // Atomically and synced, creating the folder; throws the file system's error.
    void save(const PendingOperation& operation) const;
    // Removes the product's record and syncs the folder; a missing record is no failure, a failed sync throws.
    void remove(std::string_view productId) const;
    // The identifiers of every product with a record or a record set aside and not settled, from one
    // listing of the folder.
    std::set<std::string> pendingProducts() const;

    struct Records {
        std::vector<PendingOperation> operations;
        // Files that are there but hold no record that decodes, or not the one their name says.
        std::vector<std::filesystem::path> damaged;
        // Files that could not be read now (an input error, no file handles left); tried again later.
        std::vector<std::filesystem::path> unreadable;
        // Records set aside earlier whose product has not been settled since.
        bool holdsSetAside = false;
        // Whether the folder could be listed to its end (a missing folder holds no records).
        bool isComplete = true;
    };
    Records all() const;
    // The product's record, read as `all` reads each one; nothing when there is none. Throws DecodingError
    // for a file that holds no record that decodes or not the product's, the file system's error for one
    // that could not be read now.
    std::optional<PendingOperation> record(std::string_view productId) const;

    // Renames the record aside, as damaged; throws the file system's error.
    void setAside(const std::filesystem::path& record) const;
    // Marks the product's records set aside as settled: an operation on the product has finished since.
    // Never throws; one that stays unsettled keeps the product pending.
    void settle(std::string_view productId) const;

private:
    std::filesystem::path m_directory;
};

} // namespace virodo
