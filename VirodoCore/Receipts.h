#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"

namespace virodo {

// One installed bundle.
struct InstalledItem {
    PluginFormat format;
    std::string path; // absolute, with the bundle's own name
    std::optional<std::string> bundleIdentifier = {};
    std::optional<std::string> version = {};

    // The bundle's file name with its extension ("Echo Verb.app").
    std::string name() const;
    const std::string& id() const { return path; }

    Json toJSON() const;
    static InstalledItem fromJSON(const Json& json);
    bool operator==(const InstalledItem&) const = default;
};

// What the application itself installed for one product: the only record of what it manages.
struct InstallReceipt {
    std::string productId;
    std::string productName;
    std::string version; // exactly as the catalogue gave it
    Timestamp installedAt;
    std::vector<InstalledItem> items; // in the order they were placed

    Json toJSON() const;
    static InstallReceipt fromJSON(const Json& json);
    bool operator==(const InstallReceipt&) const = default;
};

// The folder of receipts: "<product id>.json" each, pretty JSON. Caches nothing; every call goes to disk.
// An identifier that fails `isValidProductId` never names a file.
class ReceiptStore {
public:
    // Touches nothing on disk.
    explicit ReceiptStore(std::filesystem::path directory) : m_directory(std::move(directory)) { }

    const std::filesystem::path& directory() const { return m_directory; }

    // Nothing for an invalid identifier, a missing, unreadable or undecodable file. Never throws.
    std::optional<InstallReceipt> receipt(std::string_view productId) const;

    // What recovery must tell apart, where "no receipt" decides: whether a file is there at all, and its
    // receipt when it decodes. A file that is there but cannot be read throws the file system's error.
    struct Stored {
        bool isThere = false;
        std::optional<InstallReceipt> receipt = {};
    };
    Stored stored(std::string_view productId) const;

    // Writes or replaces the product's receipt atomically, creating the folder. An invalid identifier
    // fails with std::filesystem::filesystem_error (EINVAL) before anything is created; folder, encoding
    // and write failures are passed on. A failed save leaves the earlier receipt as it was.
    void save(const InstallReceipt& receipt) const;

    // Deletes the product's receipt if there is one; an invalid identifier or no file is no failure.
    void removeReceipt(std::string_view productId) const;

    // Every readable receipt in the folder, in the file system's order; an unlistable folder gives none.
    std::vector<InstallReceipt> all() const;

    // The name of the product's receipt file in the folder, for a valid identifier.
    static std::string fileName(std::string_view productId);

private:
    std::filesystem::path fileFor(std::string_view productId) const;

    std::filesystem::path m_directory;
};

} // namespace virodo

template <>
struct std::hash<virodo::InstalledItem> {
    std::size_t operator()(const virodo::InstalledItem& item) const;
};

template <>
struct std::hash<virodo::InstallReceipt> {
    std::size_t operator()(const virodo::InstallReceipt& receipt) const;
};
