#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"

namespace virodo {

// Where the application keeps its files. Every folder is only named here: reading one creates, tests
// and touches nothing; whoever first writes into a folder creates it with its missing parents.
class RireriRevar {
public:
    // The user's base folders, each absolute.
    struct Bases {
        std::filesystem::path home;
        std::filesystem::path dataHome;  // what stands for Application Support
        std::filesystem::path cacheHome; // what stands for Caches
        std::filesystem::path temporary;
    };

    // Reads one environment variable; nothing when it is not set.
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    explicit RireriRevar(Bases bases) : m_bases(std::move(bases)) { }

    // The bases as this process's environment names them now: HOME (else the user database), then
    // XDG_DATA_HOME (else ~/.local/share), XDG_CACHE_HOME (else ~/.cache) and TMPDIR (else /tmp).
    // Only absolute values count: a relative one would put files wherever the process happens to run.
    static RireriRevar fromEnvironment();
    static RireriRevar fromEnvironment(const Lookup& lookup);

    const std::filesystem::path& home() const { return m_bases.home; }
    // The folder whose "Trash" is the user's home trash.
    const std::filesystem::path& dataHome() const { return m_bases.dataHome; }
    const std::filesystem::path& temporary() const { return m_bases.temporary; }

    // dataHome + "Quillmoor Devovo"
    std::filesystem::path applicationSupport() const;
    std::filesystem::path receipts() const;
    std::filesystem::path sessions() const;
    // cacheHome + "com.varuveverevira.virodo"
    std::filesystem::path caches() const;
    std::filesystem::path staging() const;
    std::filesystem::path downloads() const;
    // "Library-<storage key>.json" in `caches()`; one file per server environment.
    std::filesystem::path snapshot(std::string_view storageKey) const;

private:
    Bases m_bases;
};

// The offline copy of what the account service last said: the library shows at once on the next start
// and stays usable without a connection.
struct LibrarySnapshot {
    std::optional<Account> account;
    std::vector<Product> products;
    std::vector<Entitlement> entitlements;
    Timestamp savedAt;

    Json toJSON() const;
    static LibrarySnapshot fromJSON(const Json& json);
};

// One snapshot in one file; holds nothing in memory. Reports no failure: a snapshot is a cache, and
// the service's answer replaces it.
class SnapshotStore {
public:
    // Touches nothing on disk.
    explicit SnapshotStore(std::filesystem::path url) : m_url(std::move(url)) { }

    const std::filesystem::path& url() const { return m_url; }

    // Nothing for a missing, unreadable or undecodable file.
    std::optional<LibrarySnapshot> load() const;
    // Writes atomically, creating the folder; on failure the earlier file stays as it was.
    void save(const LibrarySnapshot& snapshot) const;
    // Removes the file; a missing file is no failure.
    void clear() const;

private:
    std::filesystem::path m_url;
};

} // namespace virodo
